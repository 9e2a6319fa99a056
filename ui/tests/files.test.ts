import { describe, expect, it } from "vitest";
import type { FileEntryItem } from "../lib/records";
import {
  base64OfDataUrl,
  editorText,
  filterEntries,
  formatFileSize,
  homePath,
  isArchiveName,
  joinPath,
  parentPath,
  sha256,
  sha256Hex,
  sortEntries,
  uploadsOverExisting,
  withLineEndings,
} from "../views/tabs/files";

function entry(name: string, is_dir = false): FileEntryItem {
  return { name, path: `/x/${name}`, is_dir, size: 1, permissions: "-rw-r--r--", owner: "root", modified: "" };
}

describe("file browser paths", () => {
  it.each([
    ["/var/log/", "/var"],
    ["/var", "/"],
    ["var/log", "/var"],
    ["/", null],
    ["", null],
  ])("up from %j lists %j", (from, to) => {
    expect(parentPath(from)).toBe(to);
  });

  it.each([
    ["/", "notes.txt", "/notes.txt"],
    ["/tmp/", "notes.txt", "/tmp/notes.txt"],
    ["/tmp", "a/b", "/tmp/a/b"],
  ])("joins %j and %j", (dir, name, joined) => {
    expect(joinPath(dir, name)).toBe(joined);
  });

  it("starts root in /root and everyone else in their home", () => {
    expect(homePath("root")).toBe("/root");
    expect(homePath("ops")).toBe("/home/ops");
  });
});

describe("file listing", () => {
  it("puts directories first, each group by name", () => {
    const sorted = sortEntries([entry("b.txt"), entry("zeta", true), entry("a.txt"), entry("alpha", true)]);
    expect(sorted.map((e) => e.name)).toEqual(["alpha", "zeta", "a.txt", "b.txt"]);
  });

  it("filters by name, case-insensitively and untrimmed", () => {
    const all = [entry("Report.PDF"), entry("notes.txt"), entry("my notes")];
    expect(filterEntries(all, "report").map((e) => e.name)).toEqual(["Report.PDF"]);
    expect(filterEntries(all, " notes").map((e) => e.name)).toEqual(["my notes"]);
    expect(filterEntries(all, "")).toHaveLength(3);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1_048_576, "1.0 MiB"],
    [1_073_741_824, "1.0 GiB"],
  ])("size %i reads %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it("tells archives by .zip and .tar.gz only", () => {
    expect([isArchiveName("a.zip"), isArchiveName("a.tar.gz"), isArchiveName("a.tgz")]).toEqual([true, true, false]);
  });

  it("takes the Base64 after the data URL's first comma", () => {
    expect(base64OfDataUrl("data:application/octet-stream;base64,QUJD")).toBe("QUJD");
    expect(base64OfDataUrl("QUJD")).toBe("QUJD");
  });
});

describe("what an edit or upload would overwrite", () => {
  it("hashes the text's UTF-8 bytes as sha256sum does", async () => {
    expect(await sha256Hex("")).toBe("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // printf 'caf\xc3\xa9 \xf0\x9f\x9a\x80\n' | sha256sum
    expect(await sha256Hex("café 🚀\n")).toBe("23cd04297e92673be523c5657020447b0534fad4ac4d3b6614d3d8588a378f53");
  });

  // Lengths around the block and padding boundaries, checked against the web crypto digest.
  it.each([0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 1000, 70000])("the built-in digest agrees for %i bytes", async (n) => {
    const bytes = new Uint8Array(n).map((_, i) => (i * 131 + 7) & 0xff);
    const expected = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    expect(sha256(bytes)).toEqual(expected);
  });

  const listed = (dir: string, names: string[]) =>
    names.map((name) => ({ ...entry(name), path: `${dir === "/" ? "" : dir}/${name}` }));

  it.each([
    ["/srv/www", ["a.txt", "new.txt", "b.txt"], ["a.txt", "b.txt"]],
    ["/srv/www/", ["a.txt"], ["a.txt"]],
    ["/srv/www//", ["a.txt"], ["a.txt"]],
    ["/srv", ["a.txt"], []], // the listing is of another directory
    ["/srv/www", ["A.TXT", "a.txt.bak"], []],
  ])("into %j, %j overwrite %j", (dir, files, existing) => {
    const entries = listed("/srv/www", ["a.txt", "b.txt", "sub"]);
    expect(uploadsOverExisting(files.map((name) => ({ name })), entries, dir)).toEqual(existing);
  });

  it("knows the root's entries", () => {
    expect(uploadsOverExisting([{ name: "etc" }, { name: "x" }], listed("/", ["etc"]), "/")).toEqual(["etc"]);
  });
});

describe("line breaks through the editor", () => {
  // The file as read, what the user does to the editor's text, and the file as saved.
  it.each([
    ["CRLF, one key typed", "one\r\ntwo\r\nthree\r\n", (t: string) => t.replace("two", "twoX"), "one\r\ntwoX\r\nthree\r\n"],
    ["lone CR, one key typed", "one\rtwo\rthree", (t: string) => t.replace("one", "Xone"), "Xone\rtwo\rthree"],
    ["mixed, each untouched line keeps its own", "a\r\nb\rc\nd\r\n", (t: string) => t.replace("c", "C"), "a\r\nb\rC\nd\r\n"],
    ["a line added takes the usual break", "a\r\nb\r\nc\n", (t: string) => t.replace("a\n", "a\nnew\n"), "a\r\nnew\r\nb\r\nc\n"],
    ["a line split by Enter", "ab\r\ncd\r\n", (t: string) => t.replace("ab", "a\nb"), "a\r\nb\r\ncd\r\n"],
    ["a line removed", "a\r\nb\r\nc\r\n", (t: string) => t.replace("b\n", ""), "a\r\nc\r\n"],
    ["text typed after the last break", "a\r\n", (t: string) => `${t}more`, "a\r\nmore"],
    ["a break typed at the end", "a\rb", (t: string) => `${t}\n`, "a\rb\r"],
    ["the whole text replaced", "a\r\nb\r\n", () => "x\ny\n", "x\r\ny\r\n"],
    ["nothing changed", "a\r\n\r\nb\r\r\n", (t: string) => t, "a\r\n\r\nb\r\r\n"],
    ["LF only, as typed", "a\nb\n", (t: string) => t.replace("a", "A"), "A\nb\n"],
    ["empty file", "", () => "x\ny", "x\ny"],
  ])("%s", (_what, file, edit, saved) => {
    const shown = editorText(file);
    expect(shown).not.toContain("\r");
    expect(withLineEndings(file, edit(shown))).toBe(saved);
  });
});
