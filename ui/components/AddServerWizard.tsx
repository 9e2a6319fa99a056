import * as Dialog from "@radix-ui/react-dialog";
import {
  Check,
  Copy,
  Cpu,
  HardDrive,
  Key,
  Lock,
  Plus,
  RefreshCw,
  ShieldCheck,
  Terminal,
  X,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { BackendClient, secretKeys } from "../lib/backendClient";
import { copyText, useFlash } from "../lib/clipboard";
import { errorText } from "../lib/errors";
import { mergeClasses } from "../lib/mergeClasses";
import { queryKeys, useSshKeys } from "../lib/queries";
import type {
  ConnectionProgressStep,
  DiscoveredKey,
  ServerConfig,
} from "../lib/records";
import { Button } from "./Button";
import { ConnectionErrorCard } from "./ConnectionErrorCard";
import { HostKeyPanel, newHostOf } from "./HostKeyPanel";
import { useOldHostKey } from "./useOldHostKey";
import { refusedTestResult, testRefusal, type ConnectionField, type TestedFields } from "./testRefusal";
import { DialogCloseButton, ModalFrame } from "./ModalFrame";
import { AuthMethodChoice, ConnectionFields, Field, inputClass, OsChoice, type OsType } from "./serverForm";
import { formatByteSize } from "../views/serverFigures";

export interface AddServerWizardProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onServerAdded: (server: ServerConfig) => void;
}

type Step = 1 | 2 | 3 | 4;
type Method = "private_key" | "password";

const STEP_LABELS = ["1. Server Details", "2. Authentication", "3. Test Connection", "4. Finish"];


// Switching the operating system moves the usual administrator name along with it.
export function usernameForOs(os: OsType, username: string): string {
  if (os === "windows" && (username === "root" || username === "ubuntu")) return "Administrator";
  if (os === "linux" && username === "Administrator") return "root";
  return username;
}

export function generatedKeyName(nowMs: number): string {
  return `id_ed25519_vc_${String(nowMs).slice(-4)}`;
}

const NO_KEYS: DiscoveredKey[] = [];
const FIELD_IDS = { host: "wizard-host", port: "wizard-port", username: "ssh-username", group: "wizard-group" };

export function AddServerWizard({ open, onOpenChange, onServerAdded }: AddServerWizardProps) {
  const [step, setStep] = useState<Step>(1);
  const [name, setName] = useState("");
  const [host, setHost] = useState("");
  const [port, setPort] = useState(22);
  const [username, setUsername] = useState("root");
  const [groupName, setGroupName] = useState("");
  const [os, setOs] = useState<OsType>("linux");
  const [method, setMethod] = useState<Method>("private_key");
  const [selectedKey, setSelectedKey] = useState("");
  const [password, setPassword] = useState("");
  const [publicKey, setPublicKey] = useState<string | null>(null);
  const [publicKeyCopied, flashPublicKeyCopied] = useFlash<true>();
  const [saving, setSaving] = useState(false);
  const savingNow = useRef(false);
  const client = useQueryClient();
  const keys = useSshKeys(open).data ?? NO_KEYS;

  useEffect(() => {
    // A typed password does not outlive the dialog on screen.
    if (!open) setPassword("");
  }, [open]);

  // The first key found is the choice until the user picks one.
  useEffect(() => {
    if (keys[0]) setSelectedKey((current) => (current === "" ? keys[0]!.path : current));
  }, [keys]);

  const chooseOs = (next: OsType) => {
    setOs(next);
    setUsername((current) => usernameForOs(next, current));
  };

  const generation = useMutation({
    mutationFn: () =>
      BackendClient.generateSshKey(generatedKeyName(Date.now()), `${username}@${host === "" ? "tamsolv" : host}`),
    onSuccess: ([key, text]) => {
      // The new key heads the list without another search of ~/.ssh.
      client.setQueryData(queryKeys.sshKeys, (list: DiscoveredKey[] | undefined) => [key, ...(list ?? [])]);
      setSelectedKey(key.path);
      setPublicKey(text);
    },
    onError: (error) => window.alert(`Key generation failed: ${errorText(error, String(error))}`),
  });
  const generating = generation.isPending;
  const generateKey = () => generation.mutate();

  // Only the latest test speaks: its result, and the host key it offers to trust. A test the
  // backend refuses is shown as a failed one that names the field to mend.
  const test = useMutation({
    mutationFn: (tested: TestedFields) =>
      BackendClient.testSshConnection(
        tested.host,
        tested.port,
        tested.username,
        method,
        selectedKey === "" ? null : selectedKey,
        method === "password" && password !== "" ? password : null,
      ),
    onError: (error) => console.error("Test error:", error),
  });
  const testing = test.isPending;
  const refusal = test.isError ? testRefusal(test.error, test.variables ?? { host, port, username }) : null;
  const result = test.data ?? (refusal ? refusedTestResult(refusal) : null);
  const testNow = () => test.mutate({ host, port, username });

  // A failure leaves the panel: the key is not trusted. Once it is, the test goes on: nothing
  // logged in before, and the next run authenticates against the key just trusted.
  const trust = useMutation({
    mutationFn: (key: { keyType: string; fingerprint: string }) =>
      BackendClient.trustHostKey(host, port, key.keyType, key.fingerprint),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: queryKeys.knownHosts });
      testNow();
    },
  });
  const hostKeyAccepted = trust.isSuccess;

  const runTest = () => {
    trust.reset();
    testNow();
  };
  // Back to the details, at the field the refusal named.
  const [mending, setMending] = useState<ConnectionField | null>(null);
  useEffect(() => {
    if (step !== 1 || !mending) return;
    document.getElementById(FIELD_IDS[mending])?.focus();
    setMending(null);
  }, [step, mending]);
  const mendField = (field: ConnectionField) => {
    setMending(field);
    setStep(1);
  };
  // Removed on purpose: the test runs again and shows the new key for trust.
  const oldKey = useOldHostKey(host, port, result?.host_key_verification, runTest);

  const trustKey = (keyType: string, fingerprint: string) => trust.mutate({ keyType, fingerprint });

  const save = async () => {
    // One click, one record: further clicks while this save runs are ignored.
    if (savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    try {
      const record: ServerConfig = {
        id: crypto.randomUUID(),
        name,
        host,
        port,
        username,
        auth_type: method,
        key_path: method === "private_key" ? selectedKey : null,
        group_name: groupName === "" ? null : groupName,
        color_tag: null,
        pinned: false,
        os_type: os,
        created_at: new Date().toISOString(),
        last_accessed_at: null,
      };
      if (method === "password" && password !== "") {
        try {
          await BackendClient.storeSecret(secretKeys.password(record.id), password);
        } catch {
          return;
        }
      }
      onServerAdded(record);
      onOpenChange(false);
      // A test still on its way belongs to the server just added, not to the next one.
      test.reset();
      trust.reset();
      oldKey.reset();
      setName("");
      setHost("");
      setGroupName("");
      setPassword("");
      setPort(22);
      setUsername("root");
      setOs("linux");
      setStep(1);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  const newHost = result ? newHostOf(result.host_key_verification) : null;

  return (
    <ModalFrame
      open={open}
      onOpenChange={onOpenChange}
      overlayClassName="bg-black/50"
      className="top-[10vh] max-h-[85vh] max-w-[42rem] translate-y-0"
    >
      <div className="flex items-start justify-between gap-4 border-b border-border-subtle pb-4">
        <div>
          <Dialog.Title className="text-section-title text-primary">Add Server Wizard</Dialog.Title>
          <Dialog.Description className="mt-0.5 text-caption text-secondary">
            Connect your Linux VPS directly over SSH. Local-first and private.
          </Dialog.Description>
        </div>
        <DialogCloseButton />
      </div>

      <ol className="flex justify-between border-b border-border-subtle py-3 text-caption font-medium">
        {STEP_LABELS.map((label, index) => (
          <li
            key={label}
            aria-current={step === index + 1 ? "step" : undefined}
            className={step === index + 1 ? "font-semibold text-accent" : "text-muted"}
          >
            {label}
          </li>
        ))}
      </ol>

      <div className="pt-4">
        {step === 1 && (
          <div className="flex flex-col gap-4">
            <OsChoice value={os} onChange={chooseOs} />
            <Field id="wizard-name" label="Server Name *" hint="A friendly name shown in your sidebar.">
              <input
                id="wizard-name"
                className={inputClass}
                value={name}
                placeholder={os === "windows" ? "e.g. Windows App Server" : "e.g. Production Web"}
                onChange={(e) => setName(e.target.value)}
              />
            </Field>
            <ConnectionFields
              ids={FIELD_IDS}
              invalid={refusal?.field ?? null}
              labels={{ host: "Hostname / IP *", username: "SSH Username *" }}
              placeholders={{
                host: "203.0.113.10 or server.example.com",
                username: "root, ubuntu, debian...",
                group: "e.g. Production, Databases",
              }}
              host={host}
              port={port}
              username={username}
              groupName={groupName}
              onHost={setHost}
              onPort={setPort}
              onUsername={setUsername}
              onGroupName={setGroupName}
            />
            <ButtonRow>
              <Button variant="secondary" onClick={() => onOpenChange(false)}>
                Cancel
              </Button>
              <Button
                variant="primary"
                disabled={name === "" || host === "" || username === ""}
                onClick={() => setStep(2)}
              >
                Next: Authentication
              </Button>
            </ButtonRow>
          </div>
        )}

        {step === 2 && (
          <div className="flex flex-col gap-4">
            <AuthMethodChoice
              method={method}
              onChange={setMethod}
              keyTitle="SSH Private Key (Recommended)"
              keySubtitle="Local ~/.ssh/ keys or generate new Ed25519"
              passwordSubtitle="Saved safely in OS Keychain"
            />
            {method === "private_key" ? (
              <div className="flex flex-col gap-2">
                <div className="flex items-center justify-between">
                  <span className="text-caption font-medium text-secondary">Discovered Local SSH Keys</span>
                  <Button variant="ghost" size="sm" disabled={generating} onClick={() => void generateKey()}>
                    <Plus className="h-3.5 w-3.5" aria-hidden="true" />
                    Generate New Ed25519 Key
                  </Button>
                </div>
                {keys.length === 0 ? (
                  <p className="rounded-lg border border-dashed border-border-strong p-4 text-center text-caption text-muted">
                    No standard SSH keys found in ~/.ssh/. Click "Generate New Ed25519 Key".
                  </p>
                ) : (
                  <ul className="flex max-h-48 flex-col gap-1.5 overflow-y-auto" aria-label="Discovered Local SSH Keys">
                    {keys.map((key) => {
                      const chosen = key.path === selectedKey;
                      return (
                        <li key={key.path}>
                          <button
                            type="button"
                            aria-pressed={chosen}
                            onClick={() => setSelectedKey(key.path)}
                            className={mergeClasses(
                              "flex w-full items-center gap-3 rounded border px-3 py-2 text-left",
                              chosen ? "border-accent bg-elevated" : "border-border-subtle hover:border-border-strong",
                            )}
                          >
                            <Key className="h-4 w-4 shrink-0 text-accent" aria-hidden="true" />
                            <span className="min-w-0 flex-1">
                              <span className="block truncate text-body text-primary">{key.filename}</span>
                              <span className="block truncate font-mono text-[11px] text-muted">{key.fingerprint}</span>
                            </span>
                            {key.has_passphrase && (
                              <span className="flex items-center gap-1 text-caption text-secondary">
                                <Lock className="h-3 w-3" aria-hidden="true" />
                                Protected
                              </span>
                            )}
                            <span className={mergeClasses("text-caption", chosen ? "text-accent" : "text-muted")}>
                              {chosen ? "● Selected" : "○ Select"}
                            </span>
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                )}
                {publicKey !== null && (
                  <div className="rounded-lg border border-border-subtle bg-app p-3">
                    <div className="flex items-center justify-between gap-2">
                      <span className="text-caption font-medium text-primary">Public Key Generated (Copy to Server)</span>
                      <Button
                        variant="ghost"
                        size="sm"
                        onClick={() => {
                          copyText(publicKey);
                          flashPublicKeyCopied(true);
                        }}
                      >
                        <Copy className="h-3.5 w-3.5" aria-hidden="true" />
                        {publicKeyCopied ? "Copied!" : "Copy Public Key"}
                      </Button>
                    </div>
                    <pre
                      className="allow-select mt-2 select-all overflow-x-auto whitespace-pre font-mono text-[11px] text-secondary"
                      aria-label="Generated public key"
                    >
                      {publicKey}
                    </pre>
                  </div>
                )}
              </div>
            ) : (
              <Field
                id="wizard-password"
                label="Server Password"
                hint="Your password will be encrypted and saved in your OS Keychain. It is never logged."
              >
                <input
                  id="wizard-password"
                  type="password"
                  autoComplete="off"
                  className={mergeClasses(inputClass, "font-mono")}
                  value={password}
                  placeholder="Enter password..."
                  onChange={(e) => setPassword(e.target.value)}
                />
              </Field>
            )}
            <ButtonRow>
              <Button variant="secondary" onClick={() => setStep(1)}>
                Back
              </Button>
              <Button variant="primary" onClick={() => setStep(3)}>
                Next: Test Connection
              </Button>
            </ButtonRow>
          </div>
        )}

        {step === 3 && (
          <div className="flex flex-col gap-4">
            <div className="flex items-start justify-between gap-4">
              <div>
                <h3 className="text-section-title text-primary">Verify SSH Connection</h3>
                <p className="text-caption text-secondary">
                  Testing handshake to {username}@{host}:{port}
                </p>
              </div>
              <Button variant="primary" disabled={testing} onClick={() => void runTest()}>
                <RefreshCw className={mergeClasses("h-4 w-4", testing && "animate-spin")} aria-hidden="true" />
                {testing ? "Testing..." : "Run Test"}
              </Button>
            </div>
            {result && result.steps.length > 0 && <StepsBox steps={result.steps} />}
            {newHost && !hostKeyAccepted && (
              <HostKeyPanel
                host={host}
                fingerprint={newHost.fingerprint}
                trusting={trust.isPending}
                onTrust={() => void trustKey(newHost.key_type, newHost.fingerprint)}
              />
            )}
            {result?.error && (
              <ConnectionErrorCard
                title={result.error.title}
                message={result.error.message}
                checklist={result.error.likely_causes}
                diagnostics={result.error.technical_details}
                onRetry={() => void runTest()}
                onOpenSettings={refusal?.field ? () => mendField(refusal.field!) : undefined}
                onRemoveOldKey={oldKey.removable ? oldKey.remove : undefined}
                removingOldKey={oldKey.removing || testing}
              />
            )}
            {result?.success && result.system_info && (
              <div className="rounded-lg border border-status-ok/30 bg-surface p-4">
                <p className="flex items-center gap-2 text-body font-semibold text-status-ok">
                  <Check className="h-4 w-4" aria-hidden="true" />
                  Connection Successful
                </p>
                <dl className="mt-3 grid grid-cols-2 gap-3 sm:grid-cols-4">
                  <InfoCell icon={<Terminal className="h-3.5 w-3.5" />} label="OS">
                    {result.system_info.os_name} {result.system_info.os_version}
                  </InfoCell>
                  <InfoCell icon={<Cpu className="h-3.5 w-3.5" />} label="Cores">
                    {result.system_info.cpu_cores} Cores ({result.system_info.arch})
                  </InfoCell>
                  <InfoCell icon={<HardDrive className="h-3.5 w-3.5" />} label="RAM">
                    {result.system_info.ram_total_bytes ? formatByteSize(result.system_info.ram_total_bytes) : "—"}
                  </InfoCell>
                  <InfoCell icon={<ShieldCheck className="h-3.5 w-3.5" />} label="SSH">
                    Port {port}
                  </InfoCell>
                </dl>
              </div>
            )}
            <ButtonRow>
              <Button variant="secondary" onClick={() => setStep(2)}>
                Back
              </Button>
              <Button variant="primary" disabled={!result?.success} onClick={() => setStep(4)}>
                Next: Finish
              </Button>
            </ButtonRow>
          </div>
        )}

        {step === 4 && (
          <div className="flex flex-col gap-4">
            <div className="flex flex-col items-center gap-2 py-6 text-center">
              <span className="flex h-12 w-12 items-center justify-center rounded-full border border-status-ok/30 bg-status-ok/10">
                <Check className="h-6 w-6 text-status-ok" aria-hidden="true" />
              </span>
              <h3 className="text-section-title text-primary">{name} is ready!</h3>
              <p className="font-mono text-body text-secondary">
                {username}@{host}:{port}
              </p>
            </div>
            <ButtonRow>
              <Button variant="secondary" onClick={() => setStep(3)}>
                Back
              </Button>
              <Button variant="primary" disabled={saving} onClick={() => void save()}>
                Save &amp; Connect Server
              </Button>
            </ButtonRow>
          </div>
        )}
      </div>
    </ModalFrame>
  );
}

function ButtonRow({ children }: { children: ReactNode }) {
  return <div className="flex justify-end gap-2 border-t border-border-subtle pt-4">{children}</div>;
}

function InfoCell({ icon, label, children }: { icon: ReactNode; label: string; children: ReactNode }) {
  return (
    <div className="min-w-0">
      <dt className="flex items-center gap-1.5 text-caption text-secondary">
        <span aria-hidden="true">{icon}</span>
        {label}
      </dt>
      <dd className="mt-0.5 break-words text-body font-medium text-primary">{children}</dd>
    </div>
  );
}

export function StepsBox({ steps }: { steps: readonly ConnectionProgressStep[] }) {
  return (
    <ul
      aria-label="Connection test steps"
      className="flex flex-col gap-1 rounded border border-border-subtle bg-app p-3 font-mono text-caption"
    >
      {steps.map((step, index) => (
        <li key={`${index}-${step.step}`} className="flex items-start gap-2">
          <span className="mt-0.5 h-3.5 w-3.5 shrink-0" aria-hidden="true">
            {step.status === "success" && <Check className="h-3.5 w-3.5 text-status-ok" />}
            {step.status === "failed" && <X className="h-3.5 w-3.5 text-status-crit" />}
            {step.status === "in_progress" && <RefreshCw className="h-3.5 w-3.5 animate-spin text-accent" />}
          </span>
          <span
            className={mergeClasses(
              "min-w-0 break-words",
              step.status === "success" ? "text-primary" : step.status === "failed" ? "text-status-crit" : "text-muted",
            )}
          >
            {step.message}
          </span>
        </li>
      ))}
    </ul>
  );
}
