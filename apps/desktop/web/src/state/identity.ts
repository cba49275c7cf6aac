// What keeps an author identity from being saved: git takes any name, but
// an empty one, or an address without a single "@" between two non-empty
// parts, makes commits nobody can be reached at.
export type IdentityProblem = "name" | "email" | null;

export function identityProblem(name: string, email: string): IdentityProblem {
  if (!name.trim() || /[<>\n]/.test(name)) return "name";
  const e = email.trim();
  if (/[\s<>]/.test(e)) return "email";
  const at = e.indexOf("@");
  if (at <= 0 || at !== e.lastIndexOf("@") || at === e.length - 1) return "email";
  return null;
}
