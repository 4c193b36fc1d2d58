#include "engine/gallery_library.h"

#include <gtest/gtest.h>

#include "formats/language_strings.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

TEST(GalleryLibrary, StartsOnceSetsEnglishAndStopsWithTheLastReference) {
    SetCurrentLibraryLanguage("fr");
    EXPECT_FALSE(GalleryLibraryReady());
    const int own_niceness = test::ThreadNiceness();
    {
        const GalleryLibraryScope first(false);  // initialisation on this thread
        ASSERT_EQ(first.status(), S_OK);
        EXPECT_EQ(test::ThreadNiceness(), own_niceness);  // the caller keeps its priority
        EXPECT_TRUE(GalleryLibraryReady());
        EXPECT_EQ(CurrentLibraryLanguage(), "en");
        SetCurrentLibraryLanguage("de");
        {
            const GalleryLibraryScope second(true);  // a later start does nothing
            EXPECT_EQ(second.status(), S_OK);
            EXPECT_EQ(CurrentLibraryLanguage(), "de");
        }
        EXPECT_TRUE(GalleryLibraryReady());
    }
    EXPECT_FALSE(GalleryLibraryReady());

    // Started on a worker thread, the library is ready once the wait returns.
    const GalleryLibraryScope threaded(true);
    WaitForGalleryLibrary();
    EXPECT_TRUE(GalleryLibraryReady());
    SetCurrentLibraryLanguage("en");
}

}  // namespace
}  // namespace curatrix
