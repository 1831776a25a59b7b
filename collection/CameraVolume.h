#pragma once
// The camera's volume under its drive letter as a run began: where it was
// mounted and the device behind the letter (a new one for every arrival of
// a disk), and whether it is still that volume.

#include <filesystem>
#include <optional>
#include <string>

#include "camera/Services.h"

struct CameraVolume {
    const Services& services;
    char drive = 0;
    std::optional<std::filesystem::path> root;
    std::optional<std::string> device;

    static CameraVolume Now(const Services& services, char drive);
    // The volume is no longer there under its letter: gone, or another
    // volume in its place (the camera taken out and docked again).
    bool Gone() const;
    // As Gone, after a read of the camera failed: the system notices a
    // pulled camera a little after its reads begin to fail, so the volume is
    // given a moment to go.
    bool GoneAfterFailure() const;
};
