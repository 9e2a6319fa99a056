// A connection test the backend refused outright (it rejects the call instead of answering a
// failed result): the arguments do not decode (a port outside 0 to 65535, or not a whole number)
// or a host or user name would not reach ssh. Both server dialogs show it as a failed test, and
// name the field to mend, whose input is marked; the backend's own words stay as the details.
import { errorText } from "../lib/errors";
import type { ConnectionTestResult } from "../lib/records";

export type ConnectionField = "host" | "port" | "username";

export interface TestRefusal {
  field: ConnectionField | null;
  // "Connection failed: …", in words that name the field.
  message: string;
  details: string;
}

export const FIELD_NAMES: Readonly<Record<ConnectionField, string>> = {
  host: "Hostname / IP",
  port: "SSH Port",
  username: "SSH Username",
};

const FIELD_OF_ARGUMENT: Readonly<Record<string, ConnectionField>> = { host: "host", port: "port", username: "username" };
const FIELD_OF_TEXT: Readonly<Record<string, ConnectionField>> = {
  "Invalid SSH host.": "host",
  "Invalid SSH username.": "username",
};

export interface TestedFields {
  host: string;
  port: number;
  username: string;
}

function problem(field: ConnectionField, form: TestedFields): string {
  const name = FIELD_NAMES[field];
  switch (field) {
    case "port":
      return `the ${name} field holds ${form.port}, which is not a port number; enter a whole number from 1 to 65535.`;
    case "host":
      return form.host === ""
        ? `the ${name} field is empty; enter the server's host name or IP address.`
        : `the ${name} field holds "${form.host}", which is not a host name or IP address.`;
    case "username":
      return form.username === ""
        ? `the ${name} field is empty; enter the user to log in as.`
        : `the ${name} field holds "${form.username}", which is not a user name.`;
  }
}

export function testRefusal(error: unknown, form: TestedFields): TestRefusal {
  const details = errorText(error, String(error));
  const argument = /^invalid args `(\w+)`/.exec(details)?.[1];
  const field = (argument !== undefined ? FIELD_OF_ARGUMENT[argument] : FIELD_OF_TEXT[details]) ?? null;
  return { field, message: `Connection failed: ${field ? problem(field, form) : details}`, details };
}

// The refusal as a failed test: its diagnostic carries the message (no step ran).
export function refusedTestResult(refusal: TestRefusal): ConnectionTestResult {
  return {
    success: false,
    system_info: null,
    error: {
      title: "Connection test refused",
      message: refusal.message,
      likely_causes: refusal.field ? [`The ${FIELD_NAMES[refusal.field]} field`] : [],
      technical_details: refusal.details,
      can_retry: true,
    },
    steps: [],
    host_key_verification: "Trusted",
  };
}
