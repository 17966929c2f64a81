#pragma once
// "Show in folder": the system's file manager with the file selected where the platform
// offers that (the freedesktop FileManager1 service on Linux, Explorer on Windows),
// otherwise the folder opened. Returns at once; never blocks the UI thread. The
// implementation is chosen by CMake (linux/, windows/).
#include <filesystem>

class QObject;

namespace tessaweave {

// `context` owns whatever waits for the file manager's answer.
void show_in_folder(const std::filesystem::path& file, QObject* context);

}  // namespace tessaweave
