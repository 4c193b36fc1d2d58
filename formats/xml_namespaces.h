#pragma once

#include <string_view>

namespace curatrix {

// Namespace URIs that manifests and metadata declare.
inline constexpr std::string_view kImsContentPackagingNamespace =
    "http://www.imsglobal.org/xsd/imscp_v1p1";
inline constexpr std::string_view kScormContentPackagingNamespace =
    "http://www.adlnet.org/xsd/adlcp_v1p3";
inline constexpr std::string_view kLomNamespace = "http://ltsc.ieee.org/xsd/LOM";
inline constexpr std::string_view kGalleryNamespace =
    "http://www.orvantechnologies.com/2006-01/gallery";
// The SCORM metadata-record catalog identifier.
inline constexpr std::string_view kScormMetadataCatalogEntry =
    "http://www.adlnet.org/metadata/MDO_01";

}  // namespace curatrix
