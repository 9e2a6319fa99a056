// The backend keys terminal sessions by the id given to create_pty_session, and every session
// announces its end ("[Session closed - …]") under that id, also when it was closed or replaced.
// Were each start to reuse the bare tab id, a late close of a superseded start could end the
// session a newer start has just opened under the same tab id, and the old session's closing
// notice would print into the new terminal. So every start gets an id of its own: the tab id, a
// mark of this page load (sessions of an earlier load of the page may still be running in the
// backend) and a running number.
const pageMark = `${Date.now().toString(36)}${Math.floor(Math.random() * 36 ** 4).toString(36)}`;
let serial = 0;

export function newSessionId(tabId: string): string {
  serial += 1;
  return `${tabId}#${pageMark}-${serial}`;
}
