#pragma once
// How recordings are collected, as the operator chose on the settings tab.

// Copy the recordings, or move them off the camera.
enum class SaveMethod { Copy, Move };

// What happens with a file whose target name already exists.
enum class SameNamePolicy { Skip, Overwrite };
