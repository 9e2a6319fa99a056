// Offers generated text to the web view as a download: a temporary object URL on a link that is
// added to the page, clicked and removed again; the URL is released once the download has started.
export function offerDownload(content: string, type: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The click has handed the blob to the download machinery; a later tick may let it go.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
