// The virtual camera plugged into the FrontPanel link in-process, on the
// manual clock, with every library wait recorded into its trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "front_panel_api.h"
#include "virtual_camera.h"

namespace orvane::test {

// While it lives: the camera model is reset to its defaults (one board,
// default flash, no faults, an empty trace that records), runs on the manual clock, answers
// the link's FrontPanel table, and each library wait is appended to the
// trace as "wait MS" and advances the manual clock. The destructor restores
// the real sleep, an empty table and the camera's real clock (board state
// stays, as on hardware, until the next reset). Configure boards, faults and the scene
// before the code under test opens the camera.
class InProcessCamera {
  public:
    InProcessCamera();
    ~InProcessCamera();
    InProcessCamera(const InProcessCamera &) = delete;
    InProcessCamera &operator=(const InProcessCamera &) = delete;

    // The model's FrontPanel table, as the link's loader answers it now.
    const FrontPanelApi &api() const { return *api_; }

    // Entry-point calls and waits, in order (format in virtual_camera.h).
    std::vector<std::string> trace() const;
    void clearTrace();

    // What the board holds now.
    uint32_t wireIn(uint32_t endpoint, int board = 0) const;
    int32_t latched(int latch, int board = 0) const;  // VIRTUAL_CAMERA_LATCH_*
    int32_t latchCount(int latch, int board = 0) const;
    int32_t triggerCount(int bit, int board = 0) const;
    std::vector<uint8_t> flash(uint32_t address, uint32_t length, int board = 0) const;
    std::vector<uint8_t> background(int board = 0) const;
    uint64_t nowMicroseconds() const;

    // Configuration (thin wrappers over the control API; true = accepted).
    bool setBoardCount(int count);
    bool setBoard(int board, const std::string &serial, const std::string &deviceId, int model);
    bool setFirmwareWord(uint32_t word, int board = 0);
    bool setFrontPanelEnabled(bool enabled, int board = 0);
    bool setScene(const std::string &scene, uint32_t seed);
    bool forceStatusBit(int bit, int mode, int board = 0);  // VIRTUAL_CAMERA_FAULT_*
    bool setFlashStuckBusy(bool stuck, int board = 0);
    bool setPowerNeverUp(bool never, int board = 0);
    bool failPipeRead(int n, int board = 0);
    bool setMemoryBytes(uint32_t bytes, int board = 0);
    bool writeFlash(uint32_t address, const std::vector<uint8_t> &data, int board = 0);
    bool writeFlashSector(int sector, const std::vector<uint8_t> &data, int board = 0);
    void setLinkBandwidth(double bytesPerSecond);
    void advanceClock(uint32_t milliseconds);
    bool setUnplugged(bool unplugged, int board = 0);
    bool strikeAt(int n, int strike, int board = 0);  // VIRTUAL_CAMERA_STRIKE_*
    int64_t operationCount(int board = 0) const;
    int64_t transferCount(int board = 0) const;

  private:
    const FrontPanelApi *api_ = nullptr;
};

}  // namespace orvane::test
