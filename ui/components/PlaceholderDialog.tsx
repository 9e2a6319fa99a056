import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { Placeholder } from "./Placeholder";

// A modal that only says its screen is not built yet; the real dialogs replace it.
export function PlaceholderDialog({
  open,
  onOpenChange,
  name,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  name: string;
}) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content className="fixed left-1/2 top-1/2 z-50 w-[28rem] max-w-[90vw] -translate-x-1/2 -translate-y-1/2 rounded-lg border border-border-strong bg-surface p-6 shadow-lg">
          <Dialog.Title className="text-section-title text-primary">{name}</Dialog.Title>
          <Dialog.Description className="sr-only">{name} is not built yet.</Dialog.Description>
          <Dialog.Close aria-label="Close" className="absolute right-3 top-3 text-secondary hover:text-primary">
            <X className="h-4 w-4" />
          </Dialog.Close>
          <Placeholder name={name} className="mt-4" />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
