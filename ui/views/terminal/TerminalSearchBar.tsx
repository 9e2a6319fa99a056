import { useEffect, useRef } from "react";
import { Search, X } from "lucide-react";

export interface TerminalSearchBarProps {
  value: string;
  onChange: (text: string) => void;
  onClose: () => void;
}

export function TerminalSearchBar({ value, onChange, onClose }: TerminalSearchBarProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => inputRef.current?.focus(), []);
  return (
    <div className="flex shrink-0 items-center gap-2 border-b border-[#2a2e34] bg-[#1d2024] px-3 py-1 text-[11px]">
      <Search className="h-3.5 w-3.5 shrink-0 text-muted" aria-hidden="true" />
      <input
        ref={inputRef}
        type="text"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder="Find in scrollback..."
        aria-label="Find in scrollback"
        className="w-full max-w-[24rem] border-0 bg-transparent text-primary outline-none placeholder:text-secondary"
      />
      <button
        type="button"
        title="Close search"
        aria-label="Close search"
        onClick={onClose}
        className="ml-auto inline-flex h-5 w-5 items-center justify-center rounded text-secondary hover:bg-white/10 hover:text-primary"
      >
        <X className="h-3.5 w-3.5" aria-hidden="true" />
      </button>
    </div>
  );
}
