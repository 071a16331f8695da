/* The least program that does tarnwick's file work, as the benchmark's reference: the same
 * system calls for the same output file and the same flushes, and nothing else (no text,
 * no signal handlers, no progress, no checks beyond the ones that decide the layout).
 *
 *     least_conversion INPUT OUTPUT
 *
 * One buffer of the input's size; the input read whole; the output written beside as
 * OUTPUT.least, in the blocks tarnwick writes (the header up to the version marker, the
 * repeat start, the body, the repeat end and the terminator), its data stored to the disk,
 * then put in place as tarnwick puts it: a new name given without replacing anything
 * (RENAME_NOREPLACE) and the folder stored; a replaced file exchanged with the new one
 * (RENAME_EXCHANGE), the folder stored, the old file removed and the folder stored again.
 * Exit status 0, or 1 on any failure. Built static by bench/run.py: cc -O2 -static. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int write_all(int fd, const char *bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n <= 0) return -1;
        bytes += n;
        length -= (size_t)n;
    }
    return 0;
}

/* The folder's names stored, as tarnwick stores them after a rename. */
static int store_folder(const char *folder) {
    int directory = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    int stored = fsync(directory);
    return close(directory) == 0 ? stored : -1;
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0 || status.st_size < 1) return 1;
    size_t length = (size_t)status.st_size;
    char *input = malloc(length);
    if (input == NULL) return 1;
    for (size_t got = 0; got < length;) {
        ssize_t n = read(in, input + got, length - got);
        if (n <= 0) return 1;
        got += (size_t)n;
    }
    /* The version marker 0A 01 29 11, ending within the first 201 bytes. */
    size_t marker = 0;
    for (size_t i = 0; i + 4 <= length && i + 4 <= 201; ++i) {
        if (memcmp(input + i, "\x0a\x01\x29\x11", 4) == 0) {
            marker = i + 4;
            break;
        }
    }
    if (marker == 0 || marker == length) return 1;
    size_t body = length - marker - (input[length - 1] == 0 ? 1 : 0);

    struct stat old;
    int replacing = lstat(argv[2], &old) == 0;
    char beside[4096], name[4096];
    snprintf(beside, sizeof beside, "%s.least", argv[2]);
    snprintf(name, sizeof name, "%s", argv[2]);
    const char *folder = dirname(name);
    int out = open(beside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) return 1;
    if (write_all(out, input, marker) != 0 ||
        write_all(out, "\x06\x02\x00\x00\xff\xff", 6) != 0 ||
        write_all(out, input + marker, body) != 0 ||
        write_all(out, "\x07\x00\x00\x00\x00", 5) != 0 || fdatasync(out) != 0 ||
        close(out) != 0 ||
        renameat2(AT_FDCWD, beside, AT_FDCWD, argv[2],
                  replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0 ||
        store_folder(folder) != 0) {
        unlink(beside);
        return 1;
    }
    if (replacing && (unlink(beside) != 0 || store_folder(folder) != 0)) return 1;
    return 0;
}
