/* Compiled as C99 (and as C++) against the installed header and library:
 * proves the header is plain C and the installed package links and runs.
 * The lines it provokes are captured and compared, not printed: it prints
 * only what differs. */
#include <orvane.h>
#include <stdio.h>
#include <string.h>

static char captured[1024];

static void capture(const char *line, void *user) {
    size_t *used = (size_t *)user;
    const size_t length = strlen(line);
    if (*used + length < sizeof captured) {
        memcpy(captured + *used, line, length + 1);
        *used += length;
    }
}

static int same(const char *what, const char *got, const char *expected) {
    if (strcmp(got, expected) == 0) return 1;
    printf("%s:\n  got      \"%s\"\n  expected \"%s\"\n", what, got, expected);
    return 0;
}

int main(void) {
    int ok = 1;

    /* The lines PrintErrorCode writes to a stream. */
    FILE *stream = tmpfile();
    char written[512] = "";
    if (stream == NULL) return 1;
    PrintErrorCode(stream, "smoke", STATUS_OK);
    PrintErrorCode(stream, "smoke", ERR_TOO_MUCH_LIGHT);
    rewind(stream);
    written[fread(written, 1, sizeof written - 1, stream)] = '\0';
    fclose(stream);
    ok &= same("PrintErrorCode", written,
               "(Message) smoke: The operation was successfully executed.\n"
               "(ERROR) smoke: Too much light was detected by the camera. The protection mechanism has been enable.\n");

    /* A failing call's line reaches the message sink, not standard output. */
    size_t used = 0;
    static char longPath[5000];
    memset(longPath, 'a', sizeof longPath - 1);
    OrvaneSetMessageSink(capture, &used);
    ok &= OrvaneSetFrontPanelLibrary(longPath) == ERR_OUT_OF_RANGE;
    OrvaneSetMessageSink(NULL, NULL);
    ok &= same("the sink", captured,
               "(ERROR) OrvaneSetFrontPanelLibrary: The parameters provided to the function were outside the valid "
               "boundaries.\n");

    ok &= same("OrvaneStatusText", OrvaneStatusText(ERR_USB_NOT_RECOGNIZED), "The USB device was not recognized.");
    ok &= same("OrvaneStatusText", OrvaneStatusText(42), "Unknown status code");
    return ok && OrvaneSetFrontPanelLibrary("") == STATUS_OK ? 0 : 1;
}
