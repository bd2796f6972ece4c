#pragma once
#include <cstddef>
#include <filesystem>

// A one-page PDF of about targetBytes: the page draws uncompressed 1 MiB greyscale images
// of random pixels, so the size is real content no tool can shrink or skip.
void WriteLargePdf(const std::filesystem::path& path, std::size_t targetBytes);
