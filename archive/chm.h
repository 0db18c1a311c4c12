/*
 * chm.h - reading Compiled HTML Help (ITSF) archives.
 *
 * An archive holds a directory of named objects and their bytes, stored
 * either plainly (section 0) or inside one LZX-compressed stream. A handle
 * from chm_open may be shared by any number of threads; only chm_close must
 * run alone. Nothing here prints, throws or keeps global state.
 *
 * This header compiles as C and as C++.
 */
#ifndef QUIRE_ARCHIVE_CHM_H
#define QUIRE_ARCHIVE_CHM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) || defined(__CYGWIN__)
#define CHM_EXPORT
#else
#define CHM_EXPORT __attribute__((visibility("default")))
#endif

/* Longest object path, in bytes, not counting the terminating NUL. */
#define CHM_PATH_MAX 512

/* Values of chmUnitInfo.space. */
#define CHM_SPACE_PLAIN 0 /* stored as plain bytes */
#define CHM_SPACE_LZX 1   /* inside the LZX-compressed stream */

/* Results of chm_resolve_object. */
#define CHM_FOUND 0
#define CHM_NOT_FOUND 1

/* chm_set_param parameter types, and the slot count a handle opens with. */
#define CHM_OPT_CACHE_BLOCKS 0
#define CHM_DEFAULT_CACHE_BLOCKS 5

/* Kind bits in chmUnitInfo.flags, set by enumeration. Every entry has exactly
 * one of NORMAL, META, SPECIAL and exactly one of FILE, DIR. */
#define CHM_KIND_NORMAL 1   /* begins with '/', second byte not '#' or '$' */
#define CHM_KIND_META 2     /* does not begin with '/' */
#define CHM_KIND_SPECIAL 4  /* begins with "/#" or "/$" */
#define CHM_KIND_FILE 8     /* does not end with '/' */
#define CHM_KIND_DIR 16     /* non-empty and ends with '/' */

/* What an enumeration callback returns. Any other value counts as NEXT. */
#define CHM_VISIT_FAIL 0 /* stop; the enumeration returns 0 */
#define CHM_VISIT_NEXT 1 /* go on */
#define CHM_VISIT_STOP 2 /* stop; the enumeration returns 1 */

/* An open archive; opaque. */
typedef struct chmArchive chmArchive;

/* One directory entry. Callers own these; the library only fills them. */
typedef struct chmUnitInfo {
    uint64_t start;  /* offset of the first byte within its section */
    uint64_t length; /* length in bytes */
    int32_t space;   /* CHM_SPACE_PLAIN or CHM_SPACE_LZX (not checked) */
    int32_t flags;   /* kind bits; written by enumeration only */
    char path[CHM_PATH_MAX + 1]; /* name as stored, NUL-terminated */
} chmUnitInfo;

/* Called by the enumerations for each selected entry. `ui` belongs to the
 * enumeration and is valid only until the callback returns. The callback may
 * use the handle (lookups, reads) but must not close it. */
typedef int (*chmEntryVisitor)(chmArchive *h, chmUnitInfo *ui, void *context);

/* Opens the archive at `filename` read-only. Returns a handle, or NULL when
 * the file cannot be opened or is not a valid archive (a named pipe is
 * refused without being opened). A damaged compressed section does not fail
 * the open; its objects then read as 0 bytes. The handle holds one file
 * descriptor, opened without close-on-exec: a program started (exec) while
 * the handle is open inherits it. */
CHM_EXPORT chmArchive *chm_open(const char *filename);

/* Releases the handle and all it owns. NULL is allowed. Must not overlap any
 * other call on the same handle. */
CHM_EXPORT void chm_close(chmArchive *h);

/* CHM_OPT_CACHE_BLOCKS: sets the number of decoded-block cache slots to
 * `paramVal` (values below 1 are ignored). The slot arrays, 16 bytes a slot,
 * are allocated and zeroed at once, whatever the archive holds; a count they
 * cannot be allocated for leaves the cache as it was. Each slot a read uses
 * then holds one decoded block. Other types are ignored. */
CHM_EXPORT void chm_set_param(chmArchive *h, int paramType, int paramVal);

/* Looks `objPath` up, ignoring ASCII case. On CHM_FOUND fills start, length,
 * space and path of `ui` (flags is left alone); on CHM_NOT_FOUND leaves `ui`
 * untouched. */
CHM_EXPORT int chm_resolve_object(chmArchive *h, const char *objPath,
                                  chmUnitInfo *ui);

/* Copies up to `len` bytes of the object `ui`, from offset `addr` within it,
 * into `buf`, which must hold min(len, ui->length - addr) bytes. Returns the
 * number of bytes copied, or -1 when the file read of an uncompressed object
 * fails; any count other than the one asked for (after clamping to the
 * object's end) means the object could not be read whole. */
CHM_EXPORT int64_t chm_retrieve_object(chmArchive *h, const chmUnitInfo *ui,
                                       unsigned char *buf, uint64_t addr,
                                       int64_t len);

/* Calls `e` for every entry whose kind bits match `what`: bits 0-2 choose
 * among NORMAL/META/SPECIAL; bits 3-7, when any is set, also require a match.
 * Returns 1 when the walk ended or the callback said STOP, 0 on failure or
 * FAIL. */
CHM_EXPORT int chm_enumerate(chmArchive *h, int what, chmEntryVisitor e,
                             void *context);

/* As chm_enumerate, for the entries directly below the folder `prefix` (a
 * '/' is appended when missing, except to an empty prefix, which stays
 * empty; case is ignored), walked as this call always has been: it begins at
 * the first entry of length 0 whose path begins with the prefix, which is the
 * folder's own entry (not reported) when the archive stores one; a folder
 * stored without one yields nothing, unless an entry of length 0 lies below
 * it (a subfolder, an empty file), which then begins the walk, and what comes
 * before that entry is passed over. It ends at the first entry outside the
 * folder, and it skips every entry whose path begins with that of an earlier
 * one it walked, selected or not, so "/d/a" hides "/d/ab" as well as
 * "/d/a/x". For the children by path component, walk every entry with
 * chm_enumerate. */
CHM_EXPORT int chm_enumerate_dir(chmArchive *h, const char *prefix, int what,
                                 chmEntryVisitor e, void *context);

#ifdef __cplusplus
}
#endif

#endif /* QUIRE_ARCHIVE_CHM_H */
