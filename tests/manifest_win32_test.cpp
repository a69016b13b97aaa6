// rowgen.exe carries its manifest where Windows looks for it: resource 1 of
// type RT_MANIFEST.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

std::string embedded_manifest(const std::filesystem::path& program) {
    // Maps the file just for reading its resources, so none of rowgen's code runs in the test
    // process. A program that cannot be opened gives "", the same as one without the resource.
    const HMODULE image = LoadLibraryExW(program.wstring().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr) {
        return "";
    }
    std::string text;
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    const HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
    if (loaded != nullptr) {
        // The resource has no terminating NUL to rely on, so its length comes from SizeofResource.
        // The bytes must be copied before FreeLibrary, which ends the life of the memory they lie
        // in.
        text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
    }
    FreeLibrary(image);
    return text;
}

TEST(Manifest, AsksForLongPathsAndWindows10AndKeepsTheSystemsCodePage) {
    const std::string manifest = embedded_manifest(ROWGEN_BINARY);
    // This has to stop the test: the check for activeCodePage below would pass on an empty string.
    ASSERT_NE(manifest, "") << "no manifest in " << ROWGEN_BINARY;
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos);
    // Windows 10 and 11 share one identifier.
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos);
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos)
        << "the ANSI code page must stay the system's";
}

}  // namespace
