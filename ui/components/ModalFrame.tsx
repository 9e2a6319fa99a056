import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClasses } from "../lib/mergeClasses";

// The modal shell of the page's dialogs. The caller puts a Dialog.Title and Dialog.Description
// inside. `dismissible` false: neither Escape nor a click on the backdrop closes it, only the
// dialog's own buttons.
export function ModalFrame({
  open,
  onOpenChange,
  className,
  overlayClassName,
  dismissible = true,
  children,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  className?: string;
  overlayClassName?: string;
  dismissible?: boolean;
  children: ReactNode;
}) {
  const hold = dismissible ? undefined : (event: Event) => event.preventDefault();
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={mergeClasses("fixed inset-0 z-40 bg-black/60", overlayClassName)} />
        <Dialog.Content
          onEscapeKeyDown={hold}
          onPointerDownOutside={hold}
          onInteractOutside={hold}
          className={mergeClasses(
            "fixed left-1/2 top-1/2 z-50 w-full max-w-[32rem] -translate-x-1/2 -translate-y-1/2 select-none overflow-y-auto rounded-lg border border-border-strong bg-surface p-6 text-primary shadow-2xl focus:outline-none",
            className,
          )}
        >
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function DialogCloseButton({ label = "Close" }: { label?: string }) {
  return (
    <Dialog.Close
      aria-label={label}
      className="rounded p-1 text-secondary transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
    >
      <X className="h-4 w-4" aria-hidden="true" />
    </Dialog.Close>
  );
}
