import * as Dialog from "@radix-ui/react-dialog";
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
import { useReplyGate } from "../../lib/replyGate";
import { FileTable } from "./FileRows";
import {
  MAX_UPLOAD_BYTES,
  base64OfDataUrl,
  filterEntries,
  homePath,
  joinPath,
  parentPath,
  sortEntries,
} from "./files";

export interface FilesTabProps {
  server: ServerConfig;
}

interface OpenFile {
  path: string;
  name: string;
  content: string;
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
  const [entries, setEntries] = useState<FileEntryItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [openFile, setOpenFile] = useState<OpenFile | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [createKind, setCreateKind] = useState<"folder" | "file" | null>(null);
  const [newName, setNewName] = useState("");
  const [deleteTarget, setDeleteTarget] = useState<FileEntryItem | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [upload, setUpload] = useState<UploadProgress | null>(null);
  const dragDepth = useRef(0);
  const picker = useRef<HTMLInputElement>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const listGate = useReplyGate(server.id);
  // Work started for one server (editor, dialogs, uploads) never lands on another.
  const serverGate = useReplyGate(server.id);
  const pathRef = useRef(path);
  pathRef.current = path;

  const list = useCallback(
    (dir: string) => {
      const ticket = listGate.issue();
      setLoading(true);
      setError(null);
      BackendClient.listDirectory(server.id, dir)
        .then(
          (reply) => {
            if (!listGate.accept(ticket)) return;
            setEntries(sortEntries(reply));
            setPath(dir);
          },
          (err: unknown) => {
            if (listGate.accept(ticket)) setError(errorText(err, "Failed to list directory"));
          },
        )
        .finally(() => {
          if (listGate.isCurrent(ticket)) setLoading(false);
        });
    },
    [listGate, server.id],
  );

  // First shown, and again on another server: its current path there; open work is closed.
  useEffect(() => {
    setOpenFile(null);
    setCreateKind(null);
    setDeleteTarget(null);
    setUpload(null);
    list(pathRef.current);
  }, [list]);

  useEffect(() => () => clearTimeout(savedTimer.current), []);

  const shown = useMemo(() => filterEntries(entries, filter), [entries, filter]);

  const goUp = () => {
    const up = parentPath(path);
    if (up !== null) list(up);
  };

  const open = (entry: FileEntryItem) => {
    const ticket = serverGate.issue();
    BackendClient.readFileContent(server.id, entry.path).then(
      (content) => {
        if (!serverGate.isCurrent(ticket)) return;
        setOpenFile({ path: entry.path, name: entry.name, content });
        setSaved(false);
      },
      (err: unknown) => {
        if (serverGate.isCurrent(ticket)) window.alert(`Could not open file: ${failure(err)}`);
      },
    );
  };

  const save = () => {
    if (!openFile) return;
    const ticket = serverGate.issue();
    setSaving(true);
    BackendClient.saveFileContent(server.id, openFile.path, openFile.content)
      .then(
        () => {
          if (!serverGate.isCurrent(ticket)) return;
          setSaved(true);
          clearTimeout(savedTimer.current);
          savedTimer.current = setTimeout(() => setSaved(false), 2000);
          list(pathRef.current);
        },
        (err: unknown) => {
          if (serverGate.isCurrent(ticket)) window.alert(`Save failed: ${failure(err)}`);
        },
      )
      .finally(() => {
        if (serverGate.isCurrent(ticket)) setSaving(false);
      });
  };

  const create = () => {
    const name = newName.trim();
    if (name === "" || !createKind) return;
    const ticket = serverGate.issue();
    BackendClient.fileAction(server.id, createKind === "folder" ? "mkdir" : "touch", joinPath(path, name)).then(
      () => {
        if (!serverGate.isCurrent(ticket)) return;
        setCreateKind(null);
        setNewName("");
        list(pathRef.current);
      },
      (err: unknown) => {
        if (serverGate.isCurrent(ticket)) window.alert(`Creation failed: ${failure(err)}`);
      },
    );
  };

  const remove = () => {
    if (!deleteTarget) return;
    const ticket = serverGate.issue();
    BackendClient.fileAction(server.id, "delete", deleteTarget.path).then(
      () => {
        if (!serverGate.isCurrent(ticket)) return;
        setDeleteTarget(null);
        list(pathRef.current);
      },
      (err: unknown) => {
        if (serverGate.isCurrent(ticket)) window.alert(`Delete failed: ${failure(err)}`);
      },
    );
  };

  const uploadFiles = async (files: File[]) => {
    if (files.length === 0) return;
    const ticket = serverGate.issue();
    const serverId = server.id;
    const dir = pathRef.current;
    const failures: string[] = [];
    setUpload({ total: files.length, current: 0, name: files[0]?.name ?? "" });
    for (const [index, file] of files.entries()) {
      if (!serverGate.isCurrent(ticket)) return;
      setUpload({ total: files.length, current: index + 1, name: file.name });
      if (file.size > MAX_UPLOAD_BYTES) {
        failures.push(`${file.name}: larger than the ${MAX_UPLOAD_BYTES / 1048576} MiB upload limit`);
        continue;
      }
      try {
        const base64 = base64OfDataUrl(await readAsDataUrl(file));
        await BackendClient.uploadFileContent(serverId, joinPath(dir, file.name), base64);
      } catch (err) {
        failures.push(`${file.name}: ${failure(err)}`);
      }
    }
    if (!serverGate.isCurrent(ticket)) return;
    if (failures.length > 0) window.alert(`Some files failed to upload:\n${failures.join("\n")}`);
    setUpload(null);
    list(pathRef.current);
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
    void uploadFiles(Array.from(e.dataTransfer.files));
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
              onChange={(e) => setPath(e.target.value)}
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
              onClick={() => list(link === "~" ? `/home/${server.username}` : link)}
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
              void uploadFiles(chosen);
            }}
          />
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-auto">
        {error !== null ? (
          <div role="alert" className="m-4 flex items-start gap-3 rounded-lg border border-rose-500/25 bg-rose-500/10 p-4 text-rose-300">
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
            onEnter={(entry) => (entry.is_dir ? list(entry.path) : open(entry))}
            onOpen={open}
            onDelete={setDeleteTarget}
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
              <FileText className="h-4 w-4 shrink-0 text-sky-400" aria-hidden="true" />
              <Dialog.Title className="truncate text-section-title text-primary">{openFile?.name}</Dialog.Title>
              <Dialog.Description className="truncate font-mono text-caption text-muted">({openFile?.path})</Dialog.Description>
              <span className="flex-1" />
              {saved && (
                <span className="inline-flex items-center text-caption text-emerald-400">
                  <Check className="h-3.5 w-3.5" aria-hidden="true" /> Saved!
                </span>
              )}
              <Button variant="primary" size="sm" onClick={save} disabled={saving}>
                {saving ? "Saving..." : "Save Changes"}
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
            <TriangleAlert className="h-4 w-4 text-rose-400" aria-hidden="true" />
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
