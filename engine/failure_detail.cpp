/*
 * Maps each failure step to the fixed English phrase that names it. FailureStep::None gives the
 * empty string.
 */
#include "engine/failure_detail.h"

namespace curatrix {

const char* FailureStepText(FailureStep step) {
    switch (step) {
        case FailureStep::None:
            return "";
        case FailureStep::ReadGallery:
            return "reading the gallery";
        case FailureStep::ReadCatalogue:
            return "reading the catalogue";
        case FailureStep::Fetch:
            return "fetching";
        case FailureStep::OpenArchive:
            return "opening the archive";
        case FailureStep::ReadPackageManifest:
            return "reading the package manifest";
        case FailureStep::CheckNames:
            return "checking names";
        case FailureStep::Copy:
            return "copying files";
        case FailureStep::WriteRecord:
            return "writing the record";
        case FailureStep::Remove:
            return "removing files";
        case FailureStep::ApplyStringPack:
            return "applying a string pack";
        case FailureStep::SaveGalleryManifest:
            return "saving the gallery manifest";
    }
    // Reached only for a value outside the named enumerators, such as one made by a cast, which
    // then reads as None does.
    return "";
}

}  // namespace curatrix
