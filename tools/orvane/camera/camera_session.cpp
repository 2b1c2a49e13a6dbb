/*
 * Opens the camera for one command and turns library status codes into lines on standard error.
 * For the virtual camera, opening first finds its library file, sets the scene inside that file,
 * then names the same path to the camera library, and only after that constructs the handle. Each
 * step that fails prints its own explanation before it returns, so callers pass the status on
 * without printing again. Lines held back from the library are shown ahead of the tool's own
 * message.
 */
#include "orvane/camera/camera_session.h"

#include <tuple>
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <string>

#include "orvane/camera/virtual_camera_location.h"
#include "orvane/cli/terminal.h"

namespace orvane::tool {

namespace {

// One library status and the advice printed after "failed: " for it.
struct Hint {
    int32_t status;
    const char *text;
};

// Searched from the front by explainFailure, and the first match wins. The ERR_USB_NOT_RECOGNIZED
// entry is reached for a real camera only, which is why it can suggest --virtual.
constexpr std::array hints{
    Hint{ERR_USB_NOT_RECOGNIZED,
         "no camera was found: check that it is connected and powered (and --serial); --virtual uses the "
         "virtual camera"},
    Hint{ERR_POWER_NOT_UP, "check the camera's power supply and USB cable, then power-cycle it"},
    Hint{ERR_VOLTAGE_DROP, "check the camera's power supply and USB cable, then power-cycle it"},
    Hint{ERR_TOO_MUCH_LIGHT,
         "cover the sensor or reduce the light, then run 'orvane info --reset-protection'"},
    Hint{ERR_PROTECTION_LIMIT, "the protection can no longer be reset: power-cycle the camera"},
    Hint{ERR_FIRMWARE_INCOMPATIBLE, "this library works with firmware 1.00 to 1.09, revision A"},
    Hint{ERR_FILE_CREATE, "check that the folder of the file exists and is writable"},
    Hint{ERR_FILE_READ, "is it a complete raw image file (.orv, .orvf) of this camera?"},
    Hint{ERR_NO_MEMORY, "the computer ran out of memory"},
};

// The virtual camera's control API, reached in the same library file that
// the camera library loads (one file, one set of boards).
using SetSceneFunction = int32_t (*)(const char *, uint32_t);

// Returns true without loading anything when neither a scene nor a seed was asked for; the virtual
// camera then keeps its own default. A false return has already printed its reason.
bool chooseVirtualScene(const std::string &path, const CameraOptions &options) {
    if (options.scene.empty() && !options.seed) return true;
    // RTLD_NOW resolves the file's symbols here, so an unusable library fails with the text of
    // dlerror instead of at a later call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "orvane: cannot load the virtual camera %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    // Kept loaded: the camera library opens the same file next.
    const auto setScene = reinterpret_cast<SetSceneFunction>(dlsym(library, "VirtualCamera_SetScene"));
    if (setScene == nullptr) {
        std::fprintf(stderr, "orvane: %s has no VirtualCamera_SetScene: not the virtual camera?\n", path.c_str());
        return false;
    }
    // Either option may come alone: a seed of 7 without a scene gives "photons" with 7, and a
    // scene without a seed gets seed 1. An explicit seed of 0 is passed as 0.
    const std::string scene = options.scene.empty() ? "photons" : options.scene;
    if (setScene(scene.c_str(), options.seed.value_or(1)) != 0) {
        std::fprintf(stderr, "orvane: the virtual camera refused the scene '%s'\n", scene.c_str());
        return false;
    }
    return true;
}

}  // namespace

// The codes whose wording depends on the kind of camera are tested before the table, and a code
// that matches nothing is printed as a number, so a line always comes out.
void explainFailure(int32_t status, std::string_view doing, bool virtualCamera) {
    showLibraryLines();  // the library's own line comes first
    // A string_view need not end in a null character, so the text is printed with %.*s, whose
    // precision argument must be an int.
    const int length = static_cast<int>(doing.size());
    if (status == ERR_DLL_MISSING) {
        if (virtualCamera) {
            std::fprintf(stderr, "orvane: the virtual camera's FrontPanel library could not be loaded\n");
        } else {
            std::fprintf(stderr,
                         "orvane: no FrontPanel library (libokFrontPanel.so) could be loaded; add --virtual to "
                         "use the virtual camera\n");
        }
        return;
    }
    if (status == ERR_USB_NOT_RECOGNIZED && virtualCamera) {
        std::fprintf(stderr, "orvane: %.*s failed: the virtual camera offers no board to open\n", length, doing.data());
        return;
    }
    if (status == ERR_PIPE_READ) {
        std::fprintf(stderr, "orvane: %.*s: the transfer from the camera failed or the camera refused the operation\n",
                     length, doing.data());
        return;
    }
    for (const Hint &hint : hints) {
        if (hint.status == status) {
            std::fprintf(stderr, "orvane: %.*s failed: %s\n", length, doing.data(), hint.text);
            return;
        }
    }
    std::fprintf(stderr, "orvane: %.*s failed (status %d)\n", length, doing.data(), static_cast<int>(status));
}

std::optional<unsigned> askPixelBits(CameraHandle *handle, bool virtualCamera) {
    uint16_t is16Bit = 0;
    if (const int32_t status = OrvaneIs16Bit(handle, &is16Bit); status != STATUS_OK) {
        explainFailure(status, "asking the data width", virtualCamera);
        return std::nullopt;
    }
    return is16Bit ? 16u : 8u;
}

CameraSession::~CameraSession() {
    // Members are destroyed only after this body has run, so without the explicit reset the stop
    // target would still refer to the handle while it is being closed.
    stopTarget_.reset();
    // A failed close has printed its line; nothing is left to undo.
    if (handle_ != nullptr) std::ignore = OrvaneDestr(handle_);
}

// A missing file and a refused scene both come back as ERR_DLL_MISSING with their own line already
// printed, so passing that status to explainFailure would add a second, less exact message.
int32_t chooseFrontPanelLibrary(const CameraOptions &options) {
    if (!options.virtualCamera) return STATUS_OK;
    const std::filesystem::path executable = currentExecutable();
    const std::optional<std::filesystem::path> found = findVirtualCamera(executable);
    if (!found) {
        std::string looked;
        // Joins the places that were searched, so two candidates read as "first and second".
        for (const std::filesystem::path &candidate : virtualCameraCandidates(executable)) {
            looked += looked.empty() ? "" : " and ";
            looked += candidate.lexically_normal().string();
        }
        std::fprintf(stderr, "orvane: the virtual camera is not installed (looked for %s)\n", looked.c_str());
        return ERR_DLL_MISSING;
    }
    const std::string path = found->string();
    if (!chooseVirtualScene(path, options)) return ERR_DLL_MISSING;
    const int32_t chosen = OrvaneSetFrontPanelLibrary(path.c_str());
    if (chosen != STATUS_OK) explainFailure(chosen, "choosing the virtual camera", true);
    return chosen;
}

// The library has to be chosen before OrvaneConstr. virtualCamera_ is set only after that choice
// succeeded, so virtualCameraSymbol gives null on a new session whose choice failed.
int32_t CameraSession::open(const CameraOptions &options, bool advancedMode) {
    if (const int32_t chosen = chooseFrontPanelLibrary(options); chosen != STATUS_OK) return chosen;
    virtualCamera_ = options.virtualCamera;
    const int32_t status = OrvaneConstr(&handle_, advancedMode ? 1 : 0, options.serial.c_str());
    // Tests the handle and not the status, because a failed open can still leave a usable handle,
    // as with ERR_TOO_MUCH_LIGHT.
    if (handle_ != nullptr) stopTarget_ = std::make_unique<StopTarget>(handle_);
    // With a serial given, the likely cause is that number, so the message names it. This branch
    // bypasses explainFailure and therefore has to show the held library lines itself.
    if (status == ERR_USB_NOT_RECOGNIZED && !options.serial.empty()) {
        showLibraryLines();
        std::fprintf(stderr, "orvane: no %s with board serial %s was found%s\n",
                     options.virtualCamera ? "virtual camera board" : "camera", options.serial.c_str(),
                     options.virtualCamera ? " (its default board is VC00000001)" : "");
    } else if (status != STATUS_OK) {
        explainFailure(status, "opening the camera", options.virtualCamera);
    } else {
        forgetLibraryLines();  // the open sequence's lines: shown with -v only
    }
    return status;
}

void *CameraSession::virtualCameraSymbol(const char *name) const {
    if (!virtualCamera_) return nullptr;
    const std::optional<std::filesystem::path> found = findVirtualCamera(currentExecutable());
    if (!found) return nullptr;
    // RTLD_NOLOAD returns null unless the file is already resident, so a lookup cannot bring in a
    // fresh copy with a state of its own.
    void *library = dlopen(found->c_str(), RTLD_NOW | RTLD_NOLOAD);  // loaded by the open
    return library == nullptr ? nullptr : dlsym(library, name);
}

}  // namespace orvane::tool
