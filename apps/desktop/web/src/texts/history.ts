// Texts of this area; keys begin with "history.".
export const history = {} as const;
