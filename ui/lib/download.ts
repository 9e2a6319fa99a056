// Hands a generated text to the web view as a download, through a temporary link element. The
// object URL is released on the next turn of the event loop, once the click has started the
// download; releasing it inside the click handler can cancel the download in some web views.
export function offerDownload(text: string, type: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
