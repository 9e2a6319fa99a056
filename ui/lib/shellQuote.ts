// Quotes one word for a POSIX shell: words made only of characters no shell treats specially go
// as they are; anything else goes in single quotes, each embedded quote written as '\''.
const PLAIN_WORD = /^[A-Za-z0-9_@%+=:,./-]+$/;

export function shellQuote(word: string): string {
  if (PLAIN_WORD.test(word)) return word;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}
