// Build-time tool: decodes a PNG into a C++ array of 8-bit RGBA bytes, rows
// top to bottom, so the program carries the image without decoding it.
//
// usage: png_to_rgba INPUT.png OUTPUT.cpp WIDTH HEIGHT

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Checks the decoded image against the size and format the caller expects before opening the
// output, so a rejected input leaves an existing output file untouched. Exits with 2 for a wrong
// argument count and 1 for a failure.
int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT.png OUTPUT.cpp WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    // Text that is not a number becomes 0, which no decoded image matches, so the check below
    // rejects it.
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);

    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
    if (image == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
        g_error_free(error);
        return 1;
    }
    // The array length and both loops rely on these values; an image without alpha is refused, not
    // converted.
    const bool fits = gdk_pixbuf_get_width(image) == width && gdk_pixbuf_get_height(image) == height &&
                      gdk_pixbuf_get_has_alpha(image) && gdk_pixbuf_get_n_channels(image) == 4 &&
                      gdk_pixbuf_get_bits_per_sample(image) == 8;
    if (!fits) {
        std::fprintf(stderr, "%s: expected a %dx%d 8-bit RGBA image\n", argv[1], width, height);
        g_object_unref(image);
        return 1;
    }

    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << " at build time.\n"
        << "#include \"window_icon.h\"\n\n"
        << "namespace tovane {\n\n"
        << "const std::array<std::uint8_t, " << width * height * 4 << "> WINDOW_ICON_RGBA = {\n";
    const guint8* pixels = gdk_pixbuf_read_pixels(image);
    // Rows may end in padding, so they are stepped by stride, while only width * 4 bytes are
    // written: 64 for width 16.
    const int stride = gdk_pixbuf_get_rowstride(image);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) {
            // Without the cast the stream would write the byte as a character, not a number.
            out << static_cast<unsigned>(pixels[y * stride + x]) << ',';
        }
        out << '\n';
    }
    out << "};\n\n}  // namespace tovane\n";
    g_object_unref(image);
    return out ? 0 : 1;
}
