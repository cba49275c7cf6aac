// Commands of this area are declared here as its screens arrive:
//   declare module "../client" { interface CommandMap { name: { args: {...}; result: T } } }
export {};
