/// <reference types="vite/client" />

declare module "virtual:licences" {
  const licences: { name: string; version: string; license: string; text: string }[];
  export default licences;
}
