/* Ten live frames, each summed over its pixels.
 *
 *   live_loop FRONTPANEL_LIBRARY */
#include <orvane.h>
#include <stdio.h>

/* Opens the first camera found, through the FrontPanel library named on the command line, and
   prints the summed counts of ten live frames. The library's own lines go through toStderr, so
   standard output carries only results. The first failing status ends the loop, after which live
   mode is still switched off and the handle freed. */
static void toStderr(const char *line, void *user) {
    (void)user;
    fputs(line, stderr);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FRONTPANEL_LIBRARY\n", argv[0]);
        return 2;
    }
    OrvaneSetMessageSink(toStderr, NULL);
    if (OrvaneSetFrontPanelLibrary(argv[1]) != STATUS_OK) return 1;

    CameraHandle *camera = NULL;
    int32_t status = OrvaneConstr(&camera, 0, "");
    if (status != STATUS_OK) {
        /* Too much light fails the open yet leaves a usable handle to free; other failures leave
           NULL. */
        if (camera != NULL) OrvaneDestr(camera);
        fprintf(stderr, "OrvaneConstr failed: %s\n", OrvaneStatusText(status));
        return 1;
    }
    /* Live mode loads the stored settings itself: one counter of the full
     * array, 2048 pixels per image. */
    static uint16_t image[3 * 2048];
    status = OrvaneLiveSetModeON(camera);
    for (int frame = 1; frame <= 10 && status == STATUS_OK; ++frame) {
        status = OrvaneLiveGetImg(camera, image);
        if (status != STATUS_OK) break;
        uint64_t total = 0;
        /* At most 2048 x 65535 = 134215680 counts per image. */
        for (int pixel = 0; pixel < 2048; ++pixel) total += image[pixel];
        printf("live frame %d: %llu counts\n", frame, (unsigned long long)total);
    }
    if (status != STATUS_OK) fprintf(stderr, "live mode failed: %s\n", OrvaneStatusText(status));
    OrvaneLiveSetModeOFF(camera);
    OrvaneDestr(camera);
    return status == STATUS_OK ? 0 : 1;
}
