// Texts of this area; keys begin with "operations.".
export const operations = {} as const;
