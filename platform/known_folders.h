#pragma once

#include <filesystem>

namespace curatrix {

// The folders that the original platform's shell names, resolved on Linux by the XDG
// base-directory conventions. Each has an environment override so that tests never touch
// the real home or system folders:
//
//   folder          override                      default (fallback)
//   Program         CURATRIX_PROGRAM_DIR          folder of /proc/self/exe
//   CommonFiles     CURATRIX_COMMON_FILES_DIR     <prefix>/lib for a program installed in
//                                                 <prefix>/lib/curatrix, else /usr/local/lib
//   CommonAppData   CURATRIX_COMMON_APPDATA_DIR   /var/lib/curatrix
//   RoamingAppData  CURATRIX_APPDATA_DIR          $XDG_CONFIG_HOME (~/.config)
//   LocalAppData    CURATRIX_LOCAL_APPDATA_DIR    $XDG_DATA_HOME (~/.local/share)
//   Documents       CURATRIX_DOCUMENTS_DIR        XDG_DOCUMENTS_DIR of user-dirs.dirs (~/Documents)
//   Temp            CURATRIX_TEMP_DIR             $TMPDIR (/tmp)
//
// CURATRIX_FOLDERS_ROOT=<dir>, when set, gives every folder but Program and Temp a default
// below <dir> (common-files, common-appdata, appdata, local-appdata, documents).
enum class KnownFolder {
    Program,
    CommonFiles,
    CommonAppData,
    RoamingAppData,
    LocalAppData,
    Documents,
    Temp
};

std::filesystem::path GetKnownFolder(KnownFolder folder);

// The common-files folder that belongs to a program folder: an installed program lives in
// <prefix>/lib/curatrix, and its vendor folders (the installed program copy that the gallery
// registration names, the installed product definition) are installed beside it in
// <prefix>/lib, so the program finds exactly what its package or `cmake --install` put there.
// Any other program folder (a build tree, a content CD) gets /usr/local/lib.
std::filesystem::path CommonFilesForProgramFolder(const std::filesystem::path& program_folder);

// The root of the file system, "/" (where marker files of the whole computer lie); the folder
// CURATRIX_FOLDERS_ROOT names when it is set, so that tests can place such markers.
std::filesystem::path FileSystemRoot();

// Path of the running executable; empty when it cannot be told.
std::filesystem::path ExecutablePath();

// The mount point that holds the path: walk up until the device number changes. A path that
// does not exist yet starts from its nearest existing ancestor. Empty when more than
// max_steps steps are needed or the path cannot be examined.
std::filesystem::path MountRootOf(const std::filesystem::path& path, int max_steps = 100);

}  // namespace curatrix
