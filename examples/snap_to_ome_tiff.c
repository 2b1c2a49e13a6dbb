/* A snap of 200 frames of two counters, saved as OME-TIFF.
 *
 *   snap_to_ome_tiff FRONTPANEL_LIBRARY BASE
 *
 * writes BASE.ome.tiff (counter 1) and BASE2.ome.tiff (counter 2). */
#include <orvane.h>
#include <stdio.h>

/* The library's lines (the open sequence, failures) go to standard error,
 * so that standard output holds only what this program says. */
static void toStderr(const char *line, void *user) {
    (void)user;
    fputs(line, stderr);
}

static int failed(const char *what, int32_t status) {
    fprintf(stderr, "%s failed: %s\n", what, OrvaneStatusText(status));
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FRONTPANEL_LIBRARY BASE\n", argv[0]);
        return 2;
    }
    OrvaneSetMessageSink(toStderr, NULL);
    if (OrvaneSetFrontPanelLibrary(argv[1]) != STATUS_OK) return 1;

    CameraHandle *camera = NULL;
    int32_t status = OrvaneConstr(&camera, 0, "");
    if (status != STATUS_OK) {
        if (camera != NULL) OrvaneDestr(camera);
        return failed("OrvaneConstr", status);
    }
    /* Settings are stored by the setters and loaded into the camera by
     * OrvaneApplySettings; then the snap is armed and read. */
    const uint32_t frames = 200;
    status = OrvaneSetCameraPar(camera, 1040, frames, 1, 2, 0, 0, 0);
    if (status == STATUS_OK) status = OrvaneApplySettings(camera);
    if (status == STATUS_OK) status = OrvaneSnapPrepare(camera);
    if (status == STATUS_OK) status = OrvaneSnapAcquire(camera);
    if (status != STATUS_OK) {
        OrvaneDestr(camera);
        return failed("the snap", status);
    }
    OrvaneSnapGeometry geometry;
    status = OrvaneSnapGetGeometry(camera, &geometry);
    if (status == STATUS_OK) status = OrvaneSaveImgDisk(camera, 1, frames, argv[2], ORVANE_FORMAT_OME_TIFF);
    if (status != STATUS_OK) {
        OrvaneDestr(camera);
        return failed("saving", status);
    }
    printf("saved %u frames of %u counters (%u images of %u pixels, %u bit) as %s.ome.tiff and %s2.ome.tiff\n",
           (unsigned)geometry.frames, (unsigned)geometry.counters, (unsigned)geometry.images,
           (unsigned)geometry.pixelsPerImage, (unsigned)geometry.bitsPerPixel, argv[2], argv[2]);
    OrvaneDestr(camera);
    return 0;
}
