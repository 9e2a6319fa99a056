import * as Dialog from "@radix-ui/react-dialog";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import {
  Check,
  CloudUpload,
  CornerLeftUp,
  FilePlus,
  FileText,
  FolderPlus,
  HardDrive,
  RefreshCw,
  Search,
  TriangleAlert,
  Upload,
  X,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from "react";
import { Button } from "../../components/Button";
import { BackendClient } from "../../lib/backendClient";
import { errorText } from "../../lib/errors";
import { mergeClasses } from "../../lib/mergeClasses";
import type { FileEntryItem, ServerConfig } from "../../lib/records";
import { directoryQuery, fileQuery, refresh, useServerMutation } from "../../lib/queries";
import { FileTable } from "./FileRows";
import {
  FILE_CHANGED_ERROR,
  FILE_EXISTS_ERROR,
  MAX_UPLOAD_BYTES,
  NOT_UTF8_NAME,
  base64OfDataUrl,
  editorText,
  filterEntries,
  homePath,
  joinPath,
  nameIsExact,
  parentPath,
  sha256Hex,
  sortEntries,
  uploadsOverExisting,
  withLineEndings,
} from "./files";

export interface FilesTabProps {
  server: ServerConfig;
}

interface OpenFile {
  path: string;
  name: string;
  // The editor's text: the file's with every line break as "\n".
  content: string;
  // The file's text as opened or last saved, whose line breaks a save puts back.
  original: string;
  // SHA-256 of the file as opened or last saved: a save replaces only that (null: not known).
  sha256: string | null;
}

// An upload waiting for the answer to "replace existing files?".
interface PendingUpload {
  files: File[];
  dir: string;
  existing: string[];
}

// What one set of uploads came to: the failures, and the files that found a file of their name
// on the server that the listing did not show (the user is asked about them afterwards).
interface UploadOutcome {
  failures: string[];
  appeared: File[];
}

function hashOrNull(text: string): Promise<string | null> {
  return sha256Hex(text).catch(() => null);
}

interface UploadProgress {
  total: number;
  current: number;
  name: string;
}

const QUICK_LINKS = ["/", "~", "/var/log", "/etc", "/tmp"] as const;

function failure(error: unknown): string {
  return errorText(error, String(error));
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error?.message ?? "could not read the file");
    reader.readAsDataURL(file);
  });
}

function SmallDialog({
  open,
  onClose,
  title,
  description,
  className,
  children,
}: {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          className={mergeClasses(
            "fixed left-1/2 top-1/2 z-50 w-[24rem] max-w-[92vw] -translate-x-1/2 -translate-y-1/2 rounded-lg border border-border-strong bg-surface p-5 shadow-lg",
            className,
          )}
        >
          <Dialog.Title className="flex items-center gap-2 text-section-title text-primary">{title}</Dialog.Title>
          {description ? (
            <Dialog.Description className="mt-2 text-body text-secondary">{description}</Dialog.Description>
          ) : (
            <Dialog.Description className="sr-only">{title}</Dialog.Description>
          )}
          <Dialog.Close aria-label="Close" className="absolute right-3 top-3 text-secondary hover:text-primary">
            <X className="h-4 w-4" />
          </Dialog.Close>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function FilesTab({ server }: FilesTabProps) {
  const [path, setPath] = useState(() => homePath(server.username));
  // The directory asked for last; the path field follows it once its listing has come.
  const [listed, setListed] = useState(path);
  const [filter, setFilter] = useState("");
  const [openFile, setOpenFile] = useState<OpenFile | null>(null);
  const [saved, setSaved] = useState(false);
  const [createKind, setCreateKind] = useState<"folder" | "file" | null>(null);
  const [newName, setNewName] = useState("");
  const [deleteTarget, setDeleteTarget] = useState<FileEntryItem | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [upload, setUpload] = useState<UploadProgress | null>(null);
  // The open file changed on the server: the editor asks "overwrite or reload".
  const [changedOnServer, setChangedOnServer] = useState(false);
  const [pendingUpload, setPendingUpload] = useState<PendingUpload | null>(null);
  const dragDepth = useRef(0);
  const picker = useRef<HTMLInputElement>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const serverId = server.id;
  const client = useQueryClient();
  const pathRef = useRef(path);
  pathRef.current = path;

  // Each directory of each server is a key of its own. While another directory of the same
  // server loads, the old rows stay and only the refresh icon spins.
  const listing = useQuery({
    ...directoryQuery(serverId, listed),
    placeholderData: (previous, previousQuery) => (previousQuery?.queryKey[1] === serverId ? previous : undefined),
  });
  const loading = listing.isFetching;
  const error = listing.isError && !listing.isFetching ? errorText(listing.error, "Failed to list directory") : null;
  const entries = useMemo(() => sortEntries(listing.data ?? []), [listing.data]);
  const listedAt = listing.isPlaceholderData ? 0 : listing.dataUpdatedAt;
  // Typed into since the last directory was asked for: a listing that lands meanwhile (the first
  // one is slow to come) leaves what the user is typing alone.
  const editing = useRef(false);
  useEffect(() => {
    if (listedAt > 0 && !editing.current) setPath(listed);
  }, [listedAt, listed]);

  const list = useCallback(
    (dir: string) => {
      editing.current = false;
      if (dir === listed) void refresh(listing);
      else setListed(dir);
    },
    [listed, listing],
  );

  // Another server: its current path there; open work is closed.
  const firstServer = useRef(serverId);
  useEffect(() => {
    setOpenFile(null);
    setCreateKind(null);
    setDeleteTarget(null);
    setUpload(null);
    setChangedOnServer(false);
    setPendingUpload(null);
    if (firstServer.current !== serverId) setListed(pathRef.current);
    firstServer.current = serverId;
  }, [serverId]);

  useEffect(() => () => clearTimeout(savedTimer.current), []);

  const shown = useMemo(() => filterEntries(entries, filter), [entries, filter]);

  const goUp = () => {
    const up = parentPath(path);
    if (up !== null) list(up);
  };

  // Work started for one server (editor, dialogs, uploads) never lands on another. Opening and
  // "Reload" both read the file afresh; the editor then holds the server's text.
  const opening = useServerMutation(serverId, {
    mutationFn: async (entry: { path: string; name: string }) => {
      const content = await client.fetchQuery(fileQuery(serverId, entry.path));
      return { content, sha256: await hashOrNull(content) };
    },
  });
  const open = (entry: { path: string; name: string; name_is_utf8?: boolean }) => {
    if (entry.name_is_utf8 === false) {
      window.alert(`Could not open file: ${NOT_UTF8_NAME}.`);
      return;
    }
    opening.mutate(entry, {
      onSuccess: ({ content, sha256 }) => {
        setOpenFile({ path: entry.path, name: entry.name, content: editorText(content), original: content, sha256 });
        setChangedOnServer(false);
        setSaved(false);
      },
      onError: (err) => window.alert(`Could not open file: ${failure(err)}`),
    });
  };

  // A save replaces the file only while it is still what was opened (or last saved); "Overwrite"
  // saves without that check.
  const saving = useServerMutation(serverId, {
    mutationFn: async ({ filePath, content, expected }: { filePath: string; content: string; expected?: string }) => {
      await BackendClient.saveFileContent(serverId, filePath, content, expected);
      return hashOrNull(content);
    },
  });
  const save = (overwrite = false) => {
    if (!openFile) return;
    const { path: filePath } = openFile;
    const content = withLineEndings(openFile.original, openFile.content);
    const expected = overwrite ? undefined : (openFile.sha256 ?? undefined);
    setChangedOnServer(false);
    saving.mutate(
      { filePath, content, expected },
      {
        onSuccess: (sha256) => {
          setOpenFile((f) => (f && f.path === filePath ? { ...f, original: content, sha256 } : f));
          setSaved(true);
          clearTimeout(savedTimer.current);
          savedTimer.current = setTimeout(() => setSaved(false), 2000);
          list(pathRef.current);
        },
        onError: (err) => {
          if (errorText(err, "") === FILE_CHANGED_ERROR) setChangedOnServer(true);
          else window.alert(`Save failed: ${failure(err)}`);
        },
      },
    );
  };

  const action = useServerMutation(serverId, {
    mutationFn: (request: { action: "mkdir" | "touch" | "delete"; path: string }) =>
      BackendClient.fileAction(serverId, request.action, request.path),
  });

  const create = () => {
    const name = newName.trim();
    if (name === "" || !createKind) return;
    action.mutate(
      { action: createKind === "folder" ? "mkdir" : "touch", path: joinPath(path, name) },
      {
        onSuccess: () => {
          setCreateKind(null);
          setNewName("");
          list(pathRef.current);
        },
        onError: (err) => window.alert(`Creation failed: ${failure(err)}`),
      },
    );
  };

  const askDelete = (entry: FileEntryItem) => {
    if (nameIsExact(entry)) setDeleteTarget(entry);
    else window.alert(`Delete failed: ${NOT_UTF8_NAME}.`);
  };

  const remove = () => {
    if (!deleteTarget) return;
    action.mutate(
      { action: "delete", path: deleteTarget.path },
      {
        onSuccess: () => {
          setDeleteTarget(null);
          list(pathRef.current);
        },
        onError: (err) => window.alert(`Delete failed: ${failure(err)}`),
      },
    );
  };

  // Files whose names exist in the listed directory are uploaded only once the user said so.
  const uploadFiles = (files: File[]) => {
    if (files.length === 0) return;
    const dir = pathRef.current;
    const existing = uploadsOverExisting(files, entries, dir);
    if (existing.length > 0) setPendingUpload({ files, dir, existing });
    else sendFiles(files, dir, []);
  };

  // One file after another; the failures are told once at the end. A second set started meanwhile
  // runs alongside and ends on its own, so every set reports (to the server it went to, while
  // that server is still the one shown).
  const shownServer = useRef(serverId);
  shownServer.current = serverId;
  // A file replaces one on the server only when the user was asked about that name (`replacing`);
  // the others are written only where no file stands when they arrive.
  const uploading = useMutation({
    mutationFn: async ({
      files,
      dir,
      to,
      replacing,
    }: {
      files: File[];
      dir: string;
      to: string;
      replacing: string[];
    }): Promise<UploadOutcome> => {
      const failures: string[] = [];
      const appeared: File[] = [];
      for (const [index, file] of files.entries()) {
        if (shownServer.current === to) setUpload({ total: files.length, current: index + 1, name: file.name });
        if (file.size > MAX_UPLOAD_BYTES) {
          failures.push(`${file.name}: larger than the ${MAX_UPLOAD_BYTES / 1048576} MiB upload limit`);
          continue;
        }
        try {
          const base64 = base64OfDataUrl(await readAsDataUrl(file));
          await BackendClient.uploadFileContent(to, joinPath(dir, file.name), base64, replacing.includes(file.name));
        } catch (err) {
          if (errorText(err, "") === FILE_EXISTS_ERROR) appeared.push(file);
          else failures.push(`${file.name}: ${failure(err)}`);
        }
      }
      return { failures, appeared };
    },
    onSuccess: ({ failures, appeared }, { to, dir }) => {
      if (shownServer.current !== to) return;
      if (failures.length > 0) window.alert(`Some files failed to upload:\n${failures.join("\n")}`);
      setUpload(null);
      list(pathRef.current);
      if (appeared.length > 0) setPendingUpload({ files: appeared, dir, existing: appeared.map((f) => f.name) });
    },
  });
  const sendFiles = (files: File[], dir: string, replacing: string[]) => {
    if (files.length === 0) return;
    setUpload({ total: files.length, current: 0, name: files[0]?.name ?? "" });
    uploading.mutate({ files, dir, to: serverId, replacing });
  };

  const onDragEnter = (e: DragEvent) => {
    e.preventDefault();
    dragDepth.current += 1;
    if (e.dataTransfer.items.length > 0) setDragOver(true);
  };
  const onDragLeave = (e: DragEvent) => {
    e.preventDefault();
    dragDepth.current -= 1;
    if (dragDepth.current <= 0) {
      dragDepth.current = 0;
      setDragOver(false);
    }
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    dragDepth.current = 0;
    setDragOver(false);
    uploadFiles(Array.from(e.dataTransfer.files));
  };

  const browse = () => picker.current?.click();

  return (
    <div
      className="relative flex h-full select-none flex-col"
      onDragEnter={onDragEnter}
      onDragLeave={onDragLeave}
      onDragOver={(e) => e.preventDefault()}
      onDrop={onDrop}
    >
      <div className="flex flex-wrap items-center gap-2 border-b border-border-subtle bg-surface p-3">
        <div className="flex min-w-[16rem] flex-1 items-center gap-1.5">
          <Button variant="ghost" size="icon" title="Go up one folder" aria-label="Go up one folder" onClick={goUp} disabled={path === "/"}>
            <CornerLeftUp className="h-4 w-4" />
          </Button>
          <label className="flex h-8 flex-1 items-center gap-2 rounded border border-border-subtle bg-app px-2">
            <HardDrive className="h-3.5 w-3.5 shrink-0 text-muted" aria-hidden="true" />
            <input
              value={path}
              onChange={(e) => {
                editing.current = true;
                setPath(e.target.value);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter") list(path);
              }}
              aria-label="Path"
              spellCheck={false}
              className="w-full bg-transparent font-mono text-caption text-primary focus:outline-none"
            />
          </label>
          <Button variant="ghost" size="icon" title="Refresh directory" aria-label="Refresh directory" onClick={() => list(path)}>
            <RefreshCw className={mergeClasses("h-4 w-4", loading && "animate-spin")} />
          </Button>
        </div>
        <div className="hidden items-center gap-1 text-caption lg:flex">
          <span className="text-muted">Quick:</span>
          {QUICK_LINKS.map((link) => (
            <button
              key={link}
              type="button"
              onClick={() => list(link === "~" ? homePath(server.username) : link)}
              className="rounded px-1.5 py-0.5 font-mono text-secondary hover:bg-elevated hover:text-primary"
            >
              {link}
            </button>
          ))}
        </div>
        <div className="flex items-center gap-2">
          <label className="relative block">
            <Search className="pointer-events-none absolute left-2 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-muted" aria-hidden="true" />
            <input
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
              placeholder="Filter files..."
              aria-label="Filter files"
              className="h-8 w-40 rounded border border-border-subtle bg-app pl-7 pr-2 text-caption text-primary placeholder:text-muted focus:border-accent focus:outline-none"
            />
          </label>
          <Button variant="secondary" size="sm" title="Upload files to current folder" onClick={browse}>
            <Upload className="h-3.5 w-3.5 text-accent" aria-hidden="true" />
            Upload
          </Button>
          {(
            [
              ["folder", FolderPlus, "Folder"],
              ["file", FilePlus, "File"],
            ] as const
          ).map(([kind, Icon, label]) => (
            <Button
              key={kind}
              variant="secondary"
              size="sm"
              onClick={() => {
                setNewName("");
                setCreateKind(kind);
              }}
            >
              <Icon className="h-3.5 w-3.5" aria-hidden="true" />
              {label}
            </Button>
          ))}
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            data-testid="upload-picker"
            onChange={(e) => {
              const chosen = Array.from(e.target.files ?? []);
              e.target.value = "";
              uploadFiles(chosen);
            }}
          />
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-auto">
        {error !== null ? (
          <div role="alert" className="m-4 flex items-start gap-3 rounded-lg border border-rose-500/25 bg-rose-500/10 p-4 text-rose-700 dark:text-rose-300">
            <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
            <div className="min-w-0 flex-1">
              <p className="text-section-title">Failed to access directory</p>
              <p className="break-words text-caption">{error}</p>
            </div>
            <Button variant="secondary" size="sm" onClick={() => list(homePath(server.username))}>
              Return to Home
            </Button>
          </div>
        ) : shown.length === 0 ? (
          loading ? (
            <div className="flex h-full flex-col items-center justify-center gap-2 text-secondary">
              <RefreshCw className="h-5 w-5 animate-spin" aria-hidden="true" />
              <p className="text-caption">Loading directory contents...</p>
            </div>
          ) : entries.length > 0 ? (
            // The folder has entries, the filter hides them all: it is not empty.
            <div className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center text-secondary">
              <Search className="h-8 w-8 text-muted" aria-hidden="true" />
              <span className="text-section-title text-primary">No matching files</span>
              <span className="text-caption">
                None of the {entries.length.toLocaleString("en-US")} entries in {path} has &ldquo;{filter}&rdquo; in its name.
              </span>
              <Button variant="secondary" size="sm" onClick={() => setFilter("")}>
                Clear Filter
              </Button>
            </div>
          ) : (
            <button
              type="button"
              onClick={browse}
              className="flex h-full w-full flex-col items-center justify-center gap-2 p-8 text-center text-secondary"
            >
              <CloudUpload className="h-8 w-8 animate-pulse text-muted" aria-hidden="true" />
              <span className="text-section-title text-primary">Empty folder</span>
              <span className="text-caption">
                Drag &amp; drop files here or <span className="text-accent underline">browse files</span> to upload directly
                to {path}
              </span>
            </button>
          )
        ) : (
          <FileTable
            rows={shown}
            onEnter={(entry) => {
              if (!entry.is_dir) open(entry);
              else if (nameIsExact(entry)) list(entry.path);
              else window.alert(`Could not open folder: ${NOT_UTF8_NAME}.`);
            }}
            onOpen={open}
            onDelete={askDelete}
          />
        )}
      </div>

      {dragOver && (
        <div className="pointer-events-none absolute inset-0 z-30 flex flex-col items-center justify-center gap-2 rounded border-2 border-dashed border-accent bg-app/70 backdrop-blur-sm">
          <CloudUpload className="h-10 w-10 animate-bounce text-accent" aria-hidden="true" />
          <p className="text-section-title text-primary">Drop files here to upload</p>
          <p className="text-caption text-secondary">
            Directly uploading to <span className="font-mono text-accent">{path}</span>
          </p>
        </div>
      )}

      {upload && (
        <div role="status" className="fixed bottom-4 right-4 z-50 flex items-start gap-3 rounded-lg border border-border-strong bg-surface p-3 shadow-lg">
          <RefreshCw className="mt-0.5 h-4 w-4 animate-spin text-accent" aria-hidden="true" />
          <div>
            <p className="text-caption text-primary">
              Uploading {upload.current} of {upload.total} files...
            </p>
            <p className="font-mono text-caption text-muted">{upload.name}</p>
          </div>
        </div>
      )}

      <Dialog.Root open={openFile !== null} onOpenChange={(o) => !o && setOpenFile(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60 backdrop-blur-sm" />
          <Dialog.Content className="fixed left-1/2 top-1/2 z-50 flex h-[85vh] w-[56rem] max-w-[95vw] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-lg border border-border-strong bg-surface shadow-lg">
            <div className="flex items-center gap-2 border-b border-border-subtle px-4 py-2.5">
              <FileText className="h-4 w-4 shrink-0 text-sky-600 dark:text-sky-400" aria-hidden="true" />
              <Dialog.Title className="truncate text-section-title text-primary">{openFile?.name}</Dialog.Title>
              <Dialog.Description className="truncate font-mono text-caption text-muted">({openFile?.path})</Dialog.Description>
              <span className="flex-1" />
              {saved && (
                <span className="inline-flex items-center text-caption text-emerald-700 dark:text-emerald-400">
                  <Check className="h-3.5 w-3.5" aria-hidden="true" /> Saved!
                </span>
              )}
              <Button variant="primary" size="sm" onClick={() => save()} disabled={saving.isPending}>
                {saving.isPending ? "Saving..." : "Save Changes"}
              </Button>
              <Dialog.Close aria-label="Close" className="rounded p-1 text-secondary hover:text-primary">
                <X className="h-4 w-4" />
              </Dialog.Close>
            </div>
            <textarea
              aria-label="File content"
              value={openFile?.content ?? ""}
              onChange={(e) => setOpenFile((f) => (f ? { ...f, content: e.target.value } : f))}
              spellCheck={false}
              className="allow-select min-h-0 flex-1 resize-none bg-[#0f172a] p-4 font-mono text-metadata text-slate-200 focus:outline-none"
            />
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>

      <SmallDialog
        open={changedOnServer && openFile !== null}
        onClose={() => setChangedOnServer(false)}
        className="border-amber-500/60"
        title={
          <>
            <TriangleAlert className="h-4 w-4 text-amber-700 dark:text-amber-400" aria-hidden="true" />
            File Changed on the Server
          </>
        }
        description={
          <>
            <span className="whitespace-pre font-mono font-bold text-primary">{openFile?.name}</span> changed on the
            server since you opened it. Overwrite it with your version, or reload it from the server and lose your
            edits?
          </>
        }
      >
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="secondary" size="sm" onClick={() => setChangedOnServer(false)}>
            Cancel
          </Button>
          <Button variant="secondary" size="sm" onClick={() => openFile && open(openFile)}>
            Reload
          </Button>
          <Button variant="primary" size="sm" onClick={() => save(true)}>
            Overwrite
          </Button>
        </div>
      </SmallDialog>

      <SmallDialog
        open={pendingUpload !== null}
        onClose={() => setPendingUpload(null)}
        title="Replace Existing Files?"
        description={
          pendingUpload && (
            <>
              {pendingUpload.existing.length === 1 ? "A file named " : "Files named "}
              {pendingUpload.existing.map((name, i) => (
                <span key={name}>
                  {i > 0 && ", "}
                  <span className="whitespace-pre font-mono font-bold text-primary">{name}</span>
                </span>
              ))}
              {pendingUpload.existing.length === 1 ? " already exists in " : " already exist in "}
              <span className="font-mono text-primary">{pendingUpload.dir}</span>. Uploading replaces{" "}
              {pendingUpload.existing.length === 1 ? "it" : "them"}.
            </>
          )
        }
      >
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="secondary" size="sm" onClick={() => setPendingUpload(null)}>
            Cancel
          </Button>
          {pendingUpload && pendingUpload.existing.length < pendingUpload.files.length && (
            <Button
              variant="secondary"
              size="sm"
              onClick={() => {
                const { files, dir, existing } = pendingUpload;
                setPendingUpload(null);
                sendFiles(files.filter((f) => !existing.includes(f.name)), dir, []);
              }}
            >
              Skip Existing
            </Button>
          )}
          <Button
            variant="primary"
            size="sm"
            onClick={() => {
              if (!pendingUpload) return;
              setPendingUpload(null);
              sendFiles(pendingUpload.files, pendingUpload.dir, pendingUpload.existing);
            }}
          >
            Replace
          </Button>
        </div>
      </SmallDialog>

      <SmallDialog
        open={createKind !== null}
        onClose={() => setCreateKind(null)}
        title={createKind === "folder" ? "Create New Folder" : "Create New File"}
      >
        <input
          autoFocus
          value={newName}
          onChange={(e) => setNewName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") create();
          }}
          placeholder={createKind === "folder" ? "folder_name" : "file_name.txt"}
          aria-label="Name"
          className="mt-4 h-8 w-full rounded border border-border-subtle bg-app px-2 font-mono text-caption text-primary placeholder:text-muted focus:border-accent focus:outline-none"
        />
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="secondary" size="sm" onClick={() => setCreateKind(null)}>
            Cancel
          </Button>
          <Button variant="primary" size="sm" onClick={create}>
            Create
          </Button>
        </div>
      </SmallDialog>

      <SmallDialog
        open={deleteTarget !== null}
        onClose={() => setDeleteTarget(null)}
        className="border-rose-500/60"
        title={
          <>
            <TriangleAlert className="h-4 w-4 text-rose-600 dark:text-rose-400" aria-hidden="true" />
            Confirm Deletion
          </>
        }
        description={
          <>
            Are you sure you want to permanently delete{" "}
            <span className="whitespace-pre font-mono font-bold text-primary">{deleteTarget?.name}</span>?
            {deleteTarget?.is_dir ? " All contents inside this directory will be removed." : null}
          </>
        }
      >
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="secondary" size="sm" onClick={() => setDeleteTarget(null)}>
            Cancel
          </Button>
          <Button size="sm" onClick={remove} className="border-none bg-rose-600 text-white hover:bg-rose-500">
            Delete Permanently
          </Button>
        </div>
      </SmallDialog>
    </div>
  );
}
