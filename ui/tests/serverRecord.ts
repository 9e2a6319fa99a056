import type { ServerConfig } from "../lib/records";

// A saved server record as the backend lists it: a password login as "ops" on port 22.
export function serverRecord(id: string, overrides: Partial<ServerConfig> = {}): ServerConfig {
  return {
    id,
    name: `Server ${id}`,
    host: `${id}.example`,
    port: 22,
    username: "ops",
    auth_type: "password",
    key_path: null,
    group_name: null,
    color_tag: null,
    pinned: false,
    os_type: null,
    created_at: "2026-01-01T00:00:00Z",
    last_accessed_at: null,
    ...overrides,
  };
}
