// SPDX-License-Identifier: Apache-2.0
/* chaum: runs the library's self-test at a chosen key size and reports the
 * outcome in one line. */
/* getopt and its globals are POSIX, outside strict C11. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chaum/chaum.h>

#define DEFAULT_KEY_BITS 768
#define LOCATION_TEXT_SIZE 1024

static const char usage_line[] = "usage:\tchaum [-v|-t|-k <bits>]\n";

/* Writes |message| (when given) and a blank line, then the usage line, to
 * standard error, and exits with status 1. */
static void usage_exit(const char *message) {
    if (message != NULL) {
        fputs(message, stderr);
        fputs("\n\n", stderr);
    }
    fputs(usage_line, stderr);
    fflush(stdout);
    exit(1);
}

static const char *result_text(int result) {
    if (result > 0)
        return "ok";
    if (result == 0)
        return "fail";
    return tessera_error_strings[-result];
}

int main(int argc, char **argv) {
    int key_bits = DEFAULT_KEY_BITS;
    int run_test = 0;
    int opt;

    while ((opt = getopt(argc, argv, ":k:tv")) > 0) {
        switch (opt) {
        case 'k':
            key_bits = atoi(optarg);
            break;
        case 't':
            run_test = 1;
            break;
        case 'v':
            tessera_verbose = 1;
            break;
        case '?':
            fprintf(stderr, "error: unrecognized option -%c", optopt);
            usage_exit("");
            break;
        case ':':
            fprintf(stderr, "error: option -%c missing argument", optopt);
            usage_exit("");
            break;
        default:
            usage_exit("error with argument processing");
            break;
        }
    }
    if (!run_test)
        usage_exit("short usage:");
    if (key_bits < CHAUM_MIN_TEST_BITS) {
        fprintf(stderr, "key size %d too small, must be >= %d\n", key_bits, CHAUM_MIN_TEST_BITS);
        usage_exit(NULL);
    }

    const int result = chaum_test(key_bits);
    printf("chaum_test( %d ) = %s", key_bits, result_text(result));
    if (result <= 0) {
        char location[LOCATION_TEXT_SIZE];
        snprintf(location, sizeof location, "at %s:%d", tessera_err_file, tessera_err_line);
        printf(" %s", location);
    }
    printf("\n");
    fflush(stdout);
    return 0;
}
