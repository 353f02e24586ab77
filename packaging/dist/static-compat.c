/* Linked into every binary of the release archive's build
 * (cmake/QorStaticDeps.cmake), for what Debian's static libraries would
 * otherwise demand of the system. */
#include <stdint.h>
#include <stdio.h>
#include <sys/random.h>

/* Debian builds its static libpng, libjpeg and libbz2 as position-independent
 * executables' code, which reaches the C library's stdin, stdout and stderr
 * directly: fine in a program, refused by the linker in a shared object (the
 * plug-ins). The build links copies of those archives in which the three
 * names point here instead: this module's own pointers, set to the C
 * library's streams before any other code of the module runs. */
__attribute__ ((visibility ("hidden"))) FILE* qor_static_stdin;
__attribute__ ((visibility ("hidden"))) FILE* qor_static_stdout;
__attribute__ ((visibility ("hidden"))) FILE* qor_static_stderr;

__attribute__ ((constructor (101))) static void qorStaticStdioInit (void)
{
    qor_static_stdin = stdin;
    qor_static_stdout = stdout;
    qor_static_stderr = stderr;
}

/* GCC 12's static C++ runtime takes std::random_device's numbers from
 * arc4random, which glibc has only since 2.36; the archive promises 2.35.
 * The same kernel source glibc's own arc4random reads, through getrandom
 * (glibc 2.25). */
__attribute__ ((visibility ("hidden"))) uint32_t arc4random (void)
{
    uint32_t value;
    while (getrandom (&value, sizeof value, 0) != (ssize_t) sizeof value)
        ;
    return value;
}
