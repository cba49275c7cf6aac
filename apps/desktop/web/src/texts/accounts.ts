// Texts of this area; keys begin with "accounts.".
export const accounts = {} as const;
