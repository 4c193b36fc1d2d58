// Placeholder so that the layer library exists before its first module lands.
namespace curatrix {}
