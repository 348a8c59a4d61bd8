#pragma once

#include <cstdint>

// The codes of the engine's event protocol: onSFTPRecvData(status, command, work event, JSON).
namespace QXSFTPCmd {
constexpr uint8_t Connect = 0;
constexpr uint8_t Login = 1;
constexpr uint8_t ListDir = 2;
constexpr uint8_t Upload = 3;
constexpr uint8_t Download = 4;
constexpr uint8_t Rename = 6;
constexpr uint8_t DeleteFile = 7;
constexpr uint8_t RemoteCopy = 8;
constexpr uint8_t MakeDir = 10;
constexpr uint8_t DeleteDir = 11;
} // namespace QXSFTPCmd

namespace QXSFTPEvt {
constexpr uint8_t Start = 0;
constexpr uint8_t Process = 1;
constexpr uint8_t End = 2;
constexpr uint8_t Session = 255;
} // namespace QXSFTPEvt

namespace QXSFTPStatus {
constexpr uint8_t Success = 0;
constexpr uint8_t Failure = 1;
// connect: no SSH session object; login: not connected (or host key not yet accepted)
constexpr uint8_t NotReady = 2;
constexpr uint8_t HandshakeFailed = 3;
constexpr uint8_t SftpInitFailed = 4;
constexpr uint8_t UploadProgress = 5;
constexpr uint8_t DownloadProgress = 6;
constexpr uint8_t CopyProgress = 7;
// Host-key verification (command 0), added to the protocol:
// 8  the server's key is not in any known_hosts file; the connection waits for
//    answerHostKey. JSON: {"fingerprint","host","keytype","port"}.
// 9  the server's key differs from the one stored for this host; the connection is
//    released. JSON: as 8 plus "knownhosts", the file holding the stored key.
// 10 the key was refused through answerHostKey; the connection is released. JSON: as 8.
// A plain known_hosts entry ("host key") stands for port 22 only; for another port only
// "[host]:port" entries count, as in OpenSSH (a plain entry used to make another port's
// key look changed, status 9, or accepted it unasked).
constexpr uint8_t HostKeyUnknown = 8;
constexpr uint8_t HostKeyChanged = 9;
constexpr uint8_t HostKeyRejected = 10;
// Login (command 1): the connection was lost during the login or the SFTP start, or the
// server did not answer within the no-progress limit. The connection is released; connectSession on
// the same name connects again. (Status 1 now means only that the server refused.)
constexpr uint8_t Disconnected = 11;
// Every login event carries a JSON text (it was empty):
//   {"reason"} with "ok" (status 0), "refused" (1), "passphrase" (1: a key file needs its
//   passphrase; the secret of the next loginSession is taken as that passphrase only, and
//   an empty one skips the key), "disconnected" (11), "notconnected" (2), "sftp" (4);
//   "methods": the server's list ("publickey,password"), once known;
//   "method": what got in ("publickey", "keyboard-interactive", "password", "none");
//   "keyfile": the key file that got in, or whose passphrase is asked;
//   "identity": the ssh-agent identity that got in (its comment).
} // namespace QXSFTPStatus

// "errcode" values of failures (0 is success). The first ones and their texts:
namespace QXSFTPErr {
constexpr int NotInit = -1;         // "SFTP session not init!!" ("SFTP Dir Make not init!!" for make-directory)
constexpr int LocalFile = -2;       // "Local file is not accessible!!"
constexpr int OpenRemote = -3;      // "SFTP failed to open destination path!!" (upload, download);
                                    // "SFTP failed to open source path!!" (copy)
constexpr int Canceled = -4;        // "SFTP Canceled by user!!"
constexpr int FileStats = -5;       // "SFTP failed to get file stats!!" (download);
                                    // "SFTP failed to source file stats!!" (copy)
constexpr int OpenCopyDest = -6;    // "SFTP failed to open dest path!!" (copy)
constexpr int DeleteDirFailed = -99; // "<path> Delete Remote Dir Failed!": the tree delete's top folder does not open
// A tree delete's per-entry failures reuse -1, -2 and -3:
constexpr int DirNotRemoved = -1;   // "Directory deletion failed!! (<path>)"
constexpr int FileNotRemoved = -2;  // "File deletion failed!! (<path>)"
constexpr int NoPermissions = -3;   // "Deletion failed because you do not have permission!! (<folder>)":
                                    // the server sent no permissions, so the entry's kind is unknown
// Listing and tree delete also give libssh2's own (negative) error numbers: "Unable to
// open dir with SFTP", "Unable to delete dir with SFTP", "Unable to read dir with SFTP".

// Added: failures in mid-transfer (the outcome event has status 1 and the end event
// status 1; no success is reported and no data is skipped):
constexpr int RemoteWrite = -7;  // "SFTP failed to write the remote file!!" (write or close refused, connection lost)
constexpr int RemoteRead = -8;   // "SFTP failed to read the remote file!!"
constexpr int LocalIo = -9;      // "Local file read/write failed!!"
constexpr int NoResponse = -10;  // "SFTP no response from the server!!" (no progress within the limit)
// Listing and tree delete, one process event (status 1) per entry, before the outcome;
// the command goes on with the next entry and its outcome is unchanged:
// a name that is not one entry of its folder (empty, or holding "/" or a zero byte; and
// for a tree delete also "." or ".." that is not a folder) is neither listed, joined,
// descended into nor removed: "Unsafe name from the server skipped!! ("<name>" in <folder>)".
// "." and ".." folders keep their rule (listed with dot names, never descended into).
constexpr int UnsafeName = -11;
// A folder 256 levels below the requested one is listed but not descended into (a
// tree delete leaves it): "Folder too deep, not descended into!! (<path>)".
constexpr int TooDeep = -12;
// A folder below the requested one that cannot be opened or read to its end reports
// libssh2's error as before, its text naming it: "Unable to open dir with SFTP (<path>)";
// the requested folder's own failure keeps the bare text.
} // namespace QXSFTPErr

// Local files of transfers ("errcode" -2, "Local file is not accessible!!"):
// - an upload reads regular files only; a folder, FIFO, device or socket fails with -2
//   before the remote file is opened, so the remote file is left as it was;
// - a download writes a new file beside its target (".qxsftp-<random>.part" in the same
//   folder) and renames it over the target only when the whole file has arrived; a
//   failed or cancelled download leaves the old file as it was and no new file. It fails
//   with -2 when that file cannot be made (missing or read-only folder) or the target is
//   not a regular file (a folder) or not writable for us. A replaced file keeps its
//   permissions; a symbolic link at the target stays, and the file it leads to is replaced.

// existsRemotePath is also true for a folder that does not open for reading (only
// OpenSSH opens one); makeRemoteDirs returns whether the whole path is a folder
// afterwards (it used to return true whatever happened).

// Cancel, stalls and broken connections:
// - a cancelled command ends within about a second with its outcome (status 1, -4) and
//   its end event (status 1), also while the server does not answer: it stops waiting
//   for the I/O lock at once, and an operation of its own already under way gets half a
//   second to finish; disconnectSession likewise returns within about a second;
// - an operation that got no answer within the no-progress limit (-10, or libssh2's
//   LIBSSH2_ERROR_TIMEOUT as "errcode" of a listing or tree delete), or that a cancel or
//   disconnect abandoned, leaves libssh2 in an undefined state: the connection is broken
//   and let go. The other commands on it fail at once (status 1), isLoggedIn turns false,
//   new requests are refused with the "SFTP session not init!!" session event (-1), and
//   the session stays registered: connectSession on its name connects again.

// The answers to a HostKeyUnknown event.
enum class QXHostKeyAnswer { Reject, AcceptOnce, AcceptAndRemember };
