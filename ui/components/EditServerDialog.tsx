import * as Dialog from "@radix-ui/react-dialog";
import { Check, KeyRound, RefreshCw, Server, Trash, TriangleAlert } from "lucide-react";
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { BackendClient, secretKeys } from "../lib/backendClient";
import { mergeClasses } from "../lib/mergeClasses";
import { queryKeys, useSecretStored, useServerMutation, useSshKeys } from "../lib/queries";
import type { AuthType, ConnectionTestResult, DiscoveredKey, ServerConfig } from "../lib/records";
import { Button } from "./Button";
import { HostKeyPanel, newHostOf } from "./HostKeyPanel";
import { useOldHostKey } from "./useOldHostKey";
import { refusedTestResult, testRefusal, type TestedFields } from "./testRefusal";
import { DialogCloseButton, ModalFrame } from "./ModalFrame";
import { AuthMethodChoice, ConnectionFields, Field, inputClass, OsChoice, type OsType } from "./serverForm";

export interface EditServerDialogProps {
  open: boolean;
  server: ServerConfig;
  onOpenChange: (open: boolean) => void;
  onServerUpdated?: (server: ServerConfig) => void;
  onServerDeleted?: (id: string) => void;
}

const NO_KEYS: DiscoveredKey[] = [];

const FALLBACK_FAILURE = "Connection failed. Please verify host, username, and authentication key/password.";

// The banner line of a failed test. The diagnostic's message names what went wrong ("Connection
// refused on …"); a failed step's own message only says what was being tried, so it comes second.
export function failureLine(result: ConnectionTestResult): string {
  if (result.error?.message) return result.error.message;
  const failed = result.steps.find((s) => s.status === "failed");
  return failed?.message || FALLBACK_FAILURE;
}


export function EditServerDialog({
  open,
  server,
  onOpenChange,
  onServerUpdated,
  onServerDeleted,
}: EditServerDialogProps) {
  const [name, setName] = useState(server.name);
  const [host, setHost] = useState(server.host);
  const [port, setPort] = useState(server.port);
  const [username, setUsername] = useState(server.username);
  const [groupName, setGroupName] = useState(server.group_name ?? "");
  const [os, setOs] = useState<OsType>(server.os_type === "windows" ? "windows" : "linux");
  const [method, setMethod] = useState<AuthType>(server.auth_type);
  const [keyPath, setKeyPath] = useState(server.key_path || "~/.ssh/id_rsa");
  const [password, setPassword] = useState("");
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const client = useQueryClient();
  const keyRef = secretKeys.password(server.id);
  // Asked afresh at every opening.
  const passwordSaved = useSecretStored(keyRef, open).data === true;
  const keys = useSshKeys(open).data ?? NO_KEYS;

  const typedPassword = method === "password" && password !== "";

  // Stored under the server's key before the test runs, so the test can use it.
  const storePassword = async () => {
    await BackendClient.storeSecret(keyRef, password);
    client.setQueryData(queryKeys.secretStored(keyRef), true);
  };

  // A test the backend refuses (or a password it cannot store) is shown as a failed one; a refusal
  // names the field to mend.
  const test = useServerMutation(server.id, {
    mutationFn: async (tested: TestedFields) => {
      if (typedPassword) {
        await storePassword();
        // Stored under the server's key: the form need not hold it any longer.
        setPassword("");
      }
      return BackendClient.testSshConnection(
        tested.host,
        tested.port,
        tested.username,
        method,
        method === "private_key" ? keyPath : null,
        password !== "" ? password : null,
        server.id,
      );
    },
  });
  const testing = test.isPending;
  const refusal = test.isError ? testRefusal(test.error, test.variables ?? { host, port, username }) : null;
  const result = test.isSuccess ? test.data : refusal ? refusedTestResult(refusal) : null;
  const testNow = () => test.mutate({ host, port, username });
  // A key nobody trusted stops the test before any login; trusting it runs the test again.
  const newHost = result ? newHostOf(result.host_key_verification) : null;
  const trust = useServerMutation(server.id, {
    mutationFn: (key: { keyType: string; fingerprint: string }) =>
      BackendClient.trustHostKey(host, port, key.keyType, key.fingerprint),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: queryKeys.knownHosts });
      testNow();
    },
  });
  // Removed on purpose: the test runs again and shows the new key for trust.
  const oldKey = useOldHostKey(host, port, result?.host_key_verification, testNow);

  const saving = useServerMutation(server.id, {
    mutationFn: async () => {
      if (typedPassword) await storePassword();
      const record: ServerConfig = {
        ...server,
        name,
        host,
        port,
        username,
        auth_type: method,
        key_path: method === "private_key" ? keyPath : null,
        group_name: groupName === "" ? null : groupName,
        os_type: os,
      };
      await BackendClient.saveServer(record);
      return record;
    },
    onError: (error) => console.error("Failed to update server:", error),
  });

  const { reset: resetTest } = test;
  const { reset: resetSave } = saving;
  const { reset: resetOldKey } = oldKey;
  useEffect(() => {
    if (!open) {
      setPassword("");
      return;
    }
    // Every opening starts from the record; answers of an earlier opening land nowhere.
    setName(server.name);
    setHost(server.host);
    setPort(server.port);
    setUsername(server.username);
    setGroupName(server.group_name ?? "");
    setOs(server.os_type === "windows" ? "windows" : "linux");
    setMethod(server.auth_type);
    setKeyPath(server.key_path || "~/.ssh/id_rsa");
    setPassword("");
    setConfirmingDelete(false);
    resetTest();
    resetSave();
    resetOldKey();
  }, [open, server, resetTest, resetSave, resetOldKey]);

  const runTest = testNow;

  const save = () =>
    saving.mutate(undefined, {
      onSuccess: (record) => {
        setPassword("");
        onServerUpdated?.(record);
        onOpenChange(false);
      },
    });

  const remove = async () => {
    try {
      await BackendClient.deleteServer(server.id);
      onServerDeleted?.(server.id);
      onOpenChange(false);
    } catch (error) {
      console.error("Failed to delete server:", error);
    }
  };

  return (
    <ModalFrame open={open} onOpenChange={onOpenChange} className="top-[10vh] max-h-[85vh] max-w-[36rem] translate-y-0">
      <div className="flex items-start gap-3 border-b border-border-subtle pb-4">
        <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded bg-accent/15">
          <Server className="h-4 w-4 text-accent" aria-hidden="true" />
        </span>
        <div className="min-w-0 flex-1">
          <Dialog.Title className="text-section-title text-primary">Edit Server Details</Dialog.Title>
          <Dialog.Description className="mt-0.5 text-caption text-secondary">
            Update connection parameters, username, and SSH authentication credentials.
          </Dialog.Description>
        </div>
        <DialogCloseButton />
      </div>

      <div className="flex flex-col gap-4 py-4 text-caption">
        <OsChoice value={os} onChange={setOs} />
        <Field id="edit-name" label="Server Friendly Name *">
          <input id="edit-name" className={inputClass} value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <ConnectionFields
          ids={{ host: "edit-host", port: "edit-port", username: "edit-ssh-username", group: "edit-group" }}
          invalid={refusal?.field ?? null}
          labels={{ host: "Hostname / IP Address *", username: "SSH Username * (e.g. root, ubuntu, debian)" }}
          host={host}
          port={port}
          username={username}
          groupName={groupName}
          onHost={setHost}
          onPort={setPort}
          onUsername={setUsername}
          onGroupName={setGroupName}
        />

        <div className="flex flex-col gap-1">
          <span className="text-caption font-medium text-secondary">Authentication Method</span>
          <AuthMethodChoice
            method={method}
            onChange={setMethod}
            keyTitle="SSH Private Key"
            keySubtitle="Use ~/.ssh/ key or .pem file"
            passwordSubtitle="Stored securely in OS Keychain"
          />
        </div>

        {method === "private_key" ? (
          <Field id="edit-key-path" label="Private Key Path (.pem / id_rsa / id_ed25519)">
            <input
              id="edit-key-path"
              className={mergeClasses(inputClass, "font-mono")}
              value={keyPath}
              placeholder="~/.ssh/id_rsa or /path/to/key.pem"
              onChange={(e) => setKeyPath(e.target.value)}
            />
            {keys.length > 0 && (
              <div className="mt-1 flex flex-wrap gap-1.5">
                {keys.map((key) => {
                  const chosen = key.path === keyPath;
                  return (
                    <button
                      key={key.path}
                      type="button"
                      aria-pressed={chosen}
                      onClick={() => setKeyPath(key.path)}
                      className={mergeClasses(
                        "rounded border px-2 py-0.5 font-mono text-caption",
                        chosen
                          ? "border-accent bg-accent/15 font-semibold text-accent"
                          : "border-border-subtle bg-app text-secondary hover:border-border-strong",
                      )}
                    >
                      {key.filename} ({key.key_type})
                    </button>
                  );
                })}
              </div>
            )}
          </Field>
        ) : (
          <Field
            id="edit-password"
            label="SSH Password"
            aside={passwordSaved && <span className="text-caption text-status-ok">✓ Saved in secure vault</span>}
            hint={
              passwordSaved
                ? "Password is saved and automatically used for connections and metrics."
                : "Password will be stored securely in your system vault."
            }
          >
            <input
              id="edit-password"
              type="password"
              autoComplete="off"
              className={mergeClasses(inputClass, "font-mono")}
              value={password}
              placeholder={
                passwordSaved ? "•••••••• (Saved in vault — enter new password to replace)" : "Enter SSH password"
              }
              onChange={(e) => setPassword(e.target.value)}
            />
          </Field>
        )}

        <Button
          variant="secondary"
          size="sm"
          className="w-full"
          disabled={testing || host === "" || username === ""}
          onClick={runTest}
        >
          <RefreshCw className={mergeClasses("h-3.5 w-3.5", testing && "animate-spin")} aria-hidden="true" />
          {testing ? "Testing SSH Reachability..." : "Test SSH Connection Now"}
        </Button>

        {newHost && !result?.error && (
          <HostKeyPanel
            host={host}
            fingerprint={newHost.fingerprint}
            trusting={trust.isPending || testing}
            onTrust={() => trust.mutate({ keyType: newHost.key_type, fingerprint: newHost.fingerprint })}
          />
        )}

        {result && !(newHost && !result.error) && (
          <div
            role="status"
            aria-label="Connection test result"
            className={mergeClasses(
              "flex items-start gap-2 rounded border p-3",
              result.success
                ? "border-status-ok/30 bg-status-ok/10 text-status-ok"
                : "border-status-crit/30 bg-status-crit/10 text-status-crit",
            )}
          >
            {result.success ? (
              <Check className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
            ) : (
              <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
            )}
            <div className="min-w-0">
              <span className="block break-words">
                {result.success
                  ? "SSH Connection Verified: Credentials and server responded successfully!"
                  : failureLine(result)}
              </span>
              {oldKey.removable && (
                <Button
                  variant="secondary"
                  size="sm"
                  className="mt-2"
                  disabled={oldKey.removing || testing}
                  onClick={oldKey.remove}
                >
                  <KeyRound className="h-3.5 w-3.5" aria-hidden="true" />
                  Remove Old Key
                </Button>
              )}
            </div>
          </div>
        )}

        {confirmingDelete && (
          <div className="rounded border border-status-crit/30 bg-status-crit/10 p-3">
            <p className="flex items-center gap-2 font-semibold text-status-crit">
              <TriangleAlert className="h-4 w-4 shrink-0" aria-hidden="true" />
              Are you sure you want to delete {server.name}?
            </p>
            <p className="mt-1 text-[11px] text-secondary">
              This will remove the server configuration and local metrics history.
            </p>
            <div className="mt-3 flex justify-end gap-2">
              <Button variant="secondary" size="sm" onClick={() => setConfirmingDelete(false)}>
                Cancel
              </Button>
              <Button variant="danger" size="sm" onClick={() => void remove()}>
                Yes, Delete Server
              </Button>
            </div>
          </div>
        )}
      </div>

      <div className="flex items-center justify-between gap-2 border-t border-border-subtle pt-4">
        <div>
          {!confirmingDelete && (
            <Button variant="danger" size="sm" title="Delete Server" onClick={() => setConfirmingDelete(true)}>
              <Trash className="h-3.5 w-3.5" aria-hidden="true" />
              Delete Server
            </Button>
          )}
        </div>
        <div className="flex gap-2">
          <Button variant="secondary" size="sm" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            variant="primary"
            size="sm"
            disabled={saving.isPending || name === "" || host === "" || username === ""}
            onClick={save}
          >
            {saving.isPending ? "Saving..." : "Save Changes"}
          </Button>
        </div>
      </div>
    </ModalFrame>
  );
}
