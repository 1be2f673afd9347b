// CatalogueFileLayer: the SQLite file layer (VFS) that catalogue
// connections open their files through. It wraps SQLite's default layer and
// changes only how many system calls the same bytes take:
//
//  - Appends to a write-ahead log are gathered into writes of up to 124 KB.
//    SQLite writes every log frame as two writes (a 24-byte header, then
//    the page), so a transaction of 40,000 pages would otherwise take 80,000
//    system calls. What is gathered is written before any read of it, sync,
//    truncation, size query, lock change, shared-memory call or close, and a
//    commit frame is never held: it is written, with everything before it,
//    before SQLite publishes the commit to other connections.
//  - Reads that move forward through a file in small steps (a scan, a
//    checkpoint copying the log, a commit rewriting the log's frame
//    headers) are served from one read of 64 KB, as long as what was read
//    ahead keeps serving reads (reads that jump about are made as asked).
//    Writes through the same handle update those bytes, and rewrites of log
//    bytes there (frame headers whose checksums a commit rewrites) wait to
//    be written as one, like gathered appends. They are dropped at every
//    truncation, lock change and shared-memory lock, so they never outlive
//    the read transaction whose snapshot they belong to.
//
// A process killed with bytes still gathered has simply not written them
// yet, which SQLite's recovery already handles (no commit is visible before
// its frames are written).
#pragma once

namespace zov {

// The name of the catalogue file layer, registered with SQLite on the first
// call; nullptr when it could not be registered, and SQLite's default layer
// is used instead.
const char* CatalogueFileLayerName();

}  // namespace zov
