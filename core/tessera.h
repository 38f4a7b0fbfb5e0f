/* SPDX-License-Identifier: Apache-2.0 */
/*
 * tessera: the credential core shared by every scheme of this library.
 *
 * Result convention. Every operation returns an int: TESSERA_OK (1) or a
 * positive byte count on success, 0 for a check that was carried out and did
 * not hold, and a negative TESSERA_ERR_* code for an error. Errors are passed
 * up unchanged by every caller.
 *
 * First-error location. The first failure of the process records its source
 * file and line in tessera_err_file and tessera_err_line; nothing in the
 * library clears or overwrites that record afterwards. Beside it each thread
 * keeps the first failure site since it last called
 * tessera_clear_thread_error, so that a long-running process can tell where
 * its latest call failed (tessera_thread_error).
 *
 * Output buffers. An operation that produces bytes of a size it computes
 * itself takes `buf` (the caller's buffer slot) and `len` as its last two
 * parameters:
 *   - slot empty (*buf == NULL): a buffer of exactly the needed size is
 *     allocated with OPENSSL_malloc and stored in the slot; its size is stored
 *     in *len when len is given. The caller releases it with OPENSSL_free.
 *   - slot holding a buffer, len given: *len is its capacity; a capacity below
 *     the needed size fails with TESSERA_ERR_TOO_SMALL and writes nothing.
 *   - slot holding a buffer, len NULL: the caller guarantees the capacity.
 *
 * Encodings, all big-endian, back to back, with no tags or padding:
 *   number:      2-byte count L, then L magnitude bytes (no leading zeros).
 *   byte string: 4-byte length N, then the N bytes.
 *   number vector: 2-byte count K, then K number encodings.
 *   bit string:  2-byte count B, then ceil(B / 8) bytes, first bit in the MSB.
 *
 * Reading outside bytes. The plain readers trust the caller to supply the
 * whole encoding. Input that comes from another party must go through the
 * *_bounded readers, which take the number of bytes available and never read
 * beyond it; an encoding that runs past the end gives TESSERA_ERR_TOO_SMALL.
 *
 * Threads. Distinct threads may call the core at the same time on distinct
 * numbers and buffers. Recording the first error is serialised internally, so
 * the first failure of the process wins whichever thread it comes from; read
 * tessera_err_file and tessera_err_line only once the threads that may fail
 * have finished. tessera_verbose is set once, before any other call.
 */
#ifndef TESSERA_H
#define TESSERA_H

#include <stddef.h>

#include <openssl/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface keeps default visibility when the library itself is built
 * with hidden visibility, so a shared library exports exactly these names. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TESSERA_MUST_CHECK __attribute__((warn_unused_result))
#else
#define TESSERA_MUST_CHECK
#endif

/* Result codes. */
#define TESSERA_OK 1
#define TESSERA_ERR_UNKNOWN (-1)
#define TESSERA_ERR_NOMEM (-2)
#define TESSERA_ERR_UNIMPLEMENTED (-3)
#define TESSERA_ERR_RNG (-4)
#define TESSERA_ERR_MATH (-5)
#define TESSERA_ERR_NULL (-6)
#define TESSERA_ERR_TOO_SMALL (-7)
#define TESSERA_ERR_TOO_LARGE (-8)
#define TESSERA_ERR_KEY_TOO_SMALL (-9)
#define TESSERA_ERR_INCONSISTENT (-10)
#define TESSERA_ERR_BAD_PADDING (-11)
#define TESSERA_ERR_SEQUENCE (-12)
#define TESSERA_ERR_NOTHING_TO_SAVE (-13)
#define TESSERA_ERR_CORRUPT (-14)
#define TESSERA_ERR_IO (-15)
#define TESSERA_ERR_SERIAL_TOO_SMALL (-16)
#define TESSERA_ERR_SERIAL_MISMATCH (-17)
#define TESSERA_ERR_ATTR_INDEX (-18)
#define TESSERA_ERR_ATTR_TOO_LARGE (-19)
#define TESSERA_ERR_TOO_MANY_ATTRS (-20)

/* The most negative code; tessera_error_strings has TESSERA_ERROR_COUNT + 1
 * entries. */
#define TESSERA_ERROR_COUNT 20

/* The largest magnitude a number encoding can carry, in bytes. */
#define TESSERA_BN_MAX_BYTES 65535

/* The most entries a number vector or bit string encoding can carry. */
#define TESSERA_MAX_ENTRIES 65535

/* tessera_error_strings: the message of code -k is entry k (1 to 20); entry 0
 * is NULL. Look up only codes from -1 to -20. */
extern const char *const tessera_error_strings[TESSERA_ERROR_COUNT + 1];

/* tessera_err_file: source file of the first recorded failure, NULL until one
 * is recorded. The name is relative to the source tree, e.g. "core/encode.cpp". */
extern const char *tessera_err_file;

/* tessera_err_line: source line of the first recorded failure, 0 until one is
 * recorded. */
extern int tessera_err_line;

/* tessera_verbose: when non-zero, the protocol operations print their
 * intermediate values to standard output. The core itself never prints. */
extern int tessera_verbose;

/* tessera_set_error records |file| and |line| as the first failure of the
 * process, unless a failure is recorded already (tessera_err_file set, or
 * tessera_err_line non-zero), and as the calling thread's failure site, unless
 * the thread recorded one since its last tessera_clear_thread_error. Safe to
 * call from several threads at once. Use it through TESSERA_SET_ERROR. */
void tessera_set_error(const char *file, int line);

/* TESSERA_SET_ERROR records the current source location as a failure. */
#define TESSERA_SET_ERROR() tessera_set_error(__FILE__, __LINE__)

/* tessera_clear_thread_error forgets the calling thread's failure site, so
 * that the next failure on this thread is recorded as its own. The
 * process-wide record is not touched. */
void tessera_clear_thread_error(void);

/* tessera_thread_error stores the first failure site recorded on the calling
 * thread since its last tessera_clear_thread_error (or since the thread
 * started) in *file and *line, each when its address is given. Returns 1 when
 * a site is recorded; otherwise 0, with *file NULL and *line 0. */
int tessera_thread_error(const char **file, int *line);

/* tessera_error_location stores the first recorded failure's file (NULL when
 * none) in *file and its line (0 when none) in *line, each when its address is
 * given. Unlike reading the two globals, it is safe while other threads may
 * fail. Returns 1 when a failure is recorded, 0 when not. */
int tessera_error_location(const char **file, int *line);

/* tessera_buffer_prepare carries out the output-buffer convention for an
 * operation that will write |need| bytes. |buf| is that operation's buffer
 * slot, |len_slot| the address of its own len parameter and |spare| an int of
 * its own that stands in for len when its caller gave none. On success *buf
 * holds a buffer of at least |need| bytes and *len_slot is never NULL: when it
 * was NULL it is pointed at |spare|, which receives |need|. A buffer it
 * allocates belongs to the caller (OPENSSL_free).
 * Returns TESSERA_OK, TESSERA_ERR_NULL (buf, len_slot or spare NULL),
 * TESSERA_ERR_TOO_SMALL (caller buffer below |need|, or |need| negative) or
 * TESSERA_ERR_NOMEM (allocation failed; the slot stays NULL). */
int tessera_buffer_prepare(unsigned char **buf, int **len_slot, int *spare, int need);

/* tessera_write_bn writes |x| in the number encoding at |out|, which must hold
 * 2 + BN_num_bytes(x) bytes. A NULL |x| is written like zero (00 00); the sign
 * is not encoded. Returns the bytes written, TESSERA_ERR_NULL for a NULL |out|,
 * or TESSERA_ERR_TOO_LARGE for a number of more than TESSERA_BN_MAX_BYTES
 * bytes (nothing written). */
int tessera_write_bn(unsigned char *out, const BIGNUM *x);

/* tessera_read_bn reads one number encoding at |in| into *x: into the number
 * already there, or into a new number stored in the slot, which the caller
 * then owns (BN_free). The input must hold the whole encoding; use
 * tessera_read_bn_bounded for outside input. Returns the bytes consumed,
 * TESSERA_ERR_NULL or TESSERA_ERR_MATH. After a failure the slot is NULL and
 * the number it held has been released. */
int tessera_read_bn(const unsigned char *in, BIGNUM **x);

/* tessera_read_bn_bounded is tessera_read_bn for an input of |in_len| bytes:
 * it never reads beyond them and fails with TESSERA_ERR_TOO_SMALL, leaving the
 * slot untouched, when the encoding runs past the end. */
int tessera_read_bn_bounded(const unsigned char *in, size_t in_len, BIGNUM **x);

/* tessera_write_blob writes the |len| bytes at |data| in the byte-string
 * encoding at |out|, which must hold 4 + |len| bytes. Returns 4 + |len|,
 * TESSERA_ERR_NULL (out or data NULL, even for |len| 0), TESSERA_ERR_TOO_SMALL
 * (|len| negative) or TESSERA_ERR_TOO_LARGE (|len| above INT_MAX - 4, whose
 * result would not fit an int). */
int tessera_write_blob(unsigned char *out, const unsigned char *data, int len);

/* tessera_read_blob reads one byte-string encoding at |in| and delivers its
 * bytes under the output-buffer convention (|buf|, |len|). The string's length
 * is the result less 4. The input must hold the whole encoding; use
 * tessera_read_blob_bounded for outside input. Returns the bytes consumed,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE (a stored length of 2^31 or more;
 * nothing copied), or the code of tessera_buffer_prepare. */
int tessera_read_blob(const unsigned char *in, unsigned char **buf, int *len);

/* tessera_read_blob_bounded is tessera_read_blob for an input of |in_len|
 * bytes: a string that runs past the end gives TESSERA_ERR_TOO_SMALL before
 * any buffer is prepared. */
int tessera_read_blob_bounded(const unsigned char *in, size_t in_len, unsigned char **buf,
                              int *len);

/* tessera_bn_vector_new returns a vector of |count| slots, each holding a new
 * number of value zero, or NULL on failure (location recorded). The caller
 * releases it with tessera_bn_vector_free(v, count). A |count| of 0 gives an
 * empty vector, not NULL. */
BIGNUM **tessera_bn_vector_new(int count);

/* tessera_bn_vector_free releases the numbers in the |count| slots of |v| and
 * the array itself. |v| may be NULL and slots may be empty. Returns TESSERA_OK. */
int tessera_bn_vector_free(BIGNUM **v, int count);

/* tessera_bn_vector_size returns the size in bytes of the encoding that
 * tessera_write_bn_vector writes for the same arguments: 2 plus, for each slot
 * from |start| to |count| - 1, 2 and the number's magnitude bytes. Returns 2
 * when |start| >= |count|; empty slots (and a NULL |v|) count as zero. A size
 * above INT_MAX is refused with TESSERA_ERR_TOO_LARGE (location recorded). */
int tessera_bn_vector_size(BIGNUM **v, int count, int start);

/* tessera_write_bn_vector writes slots |start| to |count| - 1 of |v| in the
 * number-vector encoding at |out|, which must hold tessera_bn_vector_size
 * bytes. Empty slots are written as zero. Returns the bytes written,
 * TESSERA_ERR_NULL (out NULL, or v NULL with count > 0), TESSERA_ERR_TOO_SMALL
 * (|start| negative), TESSERA_ERR_TOO_LARGE (more than TESSERA_MAX_ENTRIES
 * entries, or an encoding of more than INT_MAX bytes; nothing written) or the
 * code of tessera_write_bn. A |start| at or above |count| writes an empty
 * vector (00 00). */
int tessera_write_bn_vector(unsigned char *out, BIGNUM **v, int count, int start);

/* tessera_read_bn_vector reads a number-vector encoding at |in| into slots
 * |start| onwards of the caller's vector *v. When *v is NULL a vector of
 * |start| + K zero numbers is allocated, stored in *v and its slot count in
 * *count; the caller owns it (tessera_bn_vector_free). When *v is given, *count
 * is its slot count and *count - |start| numbers are read, whatever K says.
 * The input must hold the whole encoding; use tessera_read_bn_vector_bounded
 * for outside input. Returns the bytes consumed, TESSERA_ERR_NULL,
 * TESSERA_ERR_NOMEM, TESSERA_ERR_TOO_SMALL (|start| negative),
 * TESSERA_ERR_TOO_LARGE (|start| + K overflows) or the code of
 * tessera_read_bn. After a failure the vector stays in *v: the numbers read so
 * far hold their values and the slot whose read failed is NULL. */
int tessera_read_bn_vector(const unsigned char *in, BIGNUM ***v, int *count, int start);

/* tessera_read_bn_vector_bounded is tessera_read_bn_vector for an input of
 * |in_len| bytes; an encoding that runs past the end gives
 * TESSERA_ERR_TOO_SMALL before anything is allocated or read, leaving *v,
 * *count and the numbers of a given vector untouched. */
int tessera_read_bn_vector_bounded(const unsigned char *in, size_t in_len, BIGNUM ***v, int *count,
                                   int start);

/* tessera_write_bits writes entries |start| to |count| - 1 of |bits| (zero for
 * bit 0, any other byte for bit 1) in the bit-string encoding at |out|, which
 * must hold 2 + ceil((count - start) / 8) bytes. Returns the bytes written,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL (|start| negative) or
 * TESSERA_ERR_TOO_LARGE (more than TESSERA_MAX_ENTRIES entries). A |start| at
 * or above |count| writes an empty string (00 00). */
int tessera_write_bits(unsigned char *out, const unsigned char *bits, int count, int start);

/* tessera_read_bits reads a bit-string encoding of B bits at |in| and stores
 * each bit as 0 or 1 at entries |start| to |start| + B - 1 of a buffer under
 * the output-buffer convention (|buf|, |len|) with a needed size of |start| +
 * B; other entries are left alone (undefined in a buffer it allocates). The
 * input must hold the whole encoding; use tessera_read_bits_bounded for outside
 * input. Returns the bytes consumed, TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL
 * (|start| negative), TESSERA_ERR_TOO_LARGE (|start| + B overflows) or the code
 * of tessera_buffer_prepare. */
int tessera_read_bits(const unsigned char *in, unsigned char **buf, int *len, int start);

/* tessera_read_bits_bounded is tessera_read_bits for an input of |in_len|
 * bytes; a bit string that runs past the end gives TESSERA_ERR_TOO_SMALL
 * before any buffer is prepared. */
int tessera_read_bits_bounded(const unsigned char *in, size_t in_len, unsigned char **buf, int *len,
                              int start);

/* tessera_random_below draws |r| uniformly from 0 to |bound| - 1, or from 1 to
 * |bound| - 1 when |nonzero| is set, from the dependency's seeded generator.
 * Returns TESSERA_OK, TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL (|nonzero| set
 * and |bound| 1, where no value qualifies) or TESSERA_ERR_RNG (the draw
 * failed, also for a bound that is not positive). */
int tessera_random_below(BIGNUM *r, int nonzero, const BIGNUM *bound);

/* tessera_hash_to_zn sets |r| = SHA-1(E) mod |n|, E being the number encoding
 * of |a| if given, that of |b| if given, then the |len| bytes at |data| if
 * given; at least one of the three must be given (|data| with |len| 0 counts).
 * |bn_ctx| is the caller's scratch context. Returns a positive value,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL (|len| negative with |data| given),
 * TESSERA_ERR_TOO_LARGE (a number of more than TESSERA_BN_MAX_BYTES bytes) or
 * TESSERA_ERR_NOMEM (also for a zero modulus); after a failure |r| holds no
 * meaningful value, except that it is untouched after a refused argument. */
int tessera_hash_to_zn(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const unsigned char *data,
                       int len, const BIGNUM *n, BN_CTX *bn_ctx);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* TESSERA_H */
