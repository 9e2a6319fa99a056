import { describe, expect, it } from "vitest";
import { DEFAULT_CURL_TARGET, DEFAULT_DIG_TARGET, DEFAULT_TARGET, targetForTool } from "../views/tabs/networking";

describe("diagnostic target on a tool switch", () => {
  it("replaces only the untouched default address", () => {
    expect(targetForTool("curl", DEFAULT_TARGET)).toBe(DEFAULT_CURL_TARGET);
    expect(targetForTool("dig", DEFAULT_TARGET)).toBe(DEFAULT_DIG_TARGET);
    expect(targetForTool("traceroute", DEFAULT_TARGET)).toBe(DEFAULT_TARGET);
    // Once curl put its URL in, dig leaves it alone, and so do ping and traceroute.
    expect(targetForTool("dig", DEFAULT_CURL_TARGET)).toBe(DEFAULT_CURL_TARGET);
    expect(targetForTool("ping", DEFAULT_CURL_TARGET)).toBe(DEFAULT_CURL_TARGET);
    expect(targetForTool("dig", "10.0.0.1")).toBe("10.0.0.1");
    expect(targetForTool("curl", ` ${DEFAULT_TARGET}`)).toBe(` ${DEFAULT_TARGET}`);
  });
});
