// Measures what libjpeg-turbo's own scaling and raw-plane output would save
// over decoding to RGB at 1/2: decode time per photo (CPU seconds, median of
// the repeats) at several M/8 scales, to RGB and to raw YCbCr planes (no
// colour conversion, no chroma upsampling). A measuring tool, not a test.
//
//   vindrel-decodebench [--repeat K] PHOTO...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace {

// Counts the CPU time of all threads in the process, so waiting for the disk adds nothing. Only
// the difference of two readings is used.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Returns an empty vector both for a file that cannot be opened and for one with no bytes; main
// reports either as unreadable and stops.
std::vector<unsigned char> readAll(const char *path)
{
    std::vector<unsigned char> bytes;
    if (FILE *f = std::fopen(path, "rb")) {
        unsigned char chunk[1 << 16];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// Decodes the whole file at scale/8, to RGB or to raw planes; returns the
// output width so the work cannot be optimised away.
unsigned decode(const std::vector<unsigned char> &file, int scale, bool raw)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // The standard handler prints a fatal decoding error and exits the process, so decode never
    // returns for such a photo. It must be set before the decompressor is created.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // The scale has to follow jpeg_read_header, which resets the decoding parameters to defaults,
    // and precede jpeg_start_decompress, which fixes the output size.
    cinfo.scale_num = scale;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_ISLOW;
    if (raw) {
        cinfo.raw_data_out = TRUE;
        cinfo.out_color_space = cinfo.jpeg_color_space;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&cinfo);
    unsigned sum = cinfo.output_width;
    if (raw) {
        // One iMCU row of every component per call.
        std::vector<std::vector<unsigned char>> planes(cinfo.num_components);
        // rows points into planes and arrays into rows, so no plane may be resized once its row
        // pointers are taken.
        std::vector<std::vector<JSAMPROW>> rows(cinfo.num_components);
        std::vector<JSAMPARRAY> arrays(cinfo.num_components);
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info &comp = cinfo.comp_info[c];
            // Raw output comes in whole blocks, so the width is the padded one, not the picture's.
            // Each component has its own size: for 4:2:0 at 8/8, luma needs 2 * 8 = 16 rows and
            // chroma 1 * 8 = 8.
            const int width = comp.width_in_blocks * comp.DCT_scaled_size;
            const int height = comp.v_samp_factor * comp.DCT_scaled_size;
            planes[c].resize(size_t(width) * height + 64);
            for (int y = 0; y < height; ++y)
                rows[c].push_back(planes[c].data() + size_t(y) * width);
            arrays[c] = rows[c].data();
        }
        // The least number of lines jpeg_read_raw_data accepts, and how far output_scanline
        // advances per call: 2 * 8 = 16 for 4:2:0 at 8/8. The same buffers are overwritten each
        // time.
        const int mcuRows = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
        while (cinfo.output_scanline < cinfo.output_height) {
            if (jpeg_read_raw_data(&cinfo, arrays.data(), mcuRows) == 0)
                break;
            sum += planes[0][0];
        }
    } else {
        std::vector<unsigned char> row(size_t(cinfo.output_width) * 3);
        JSAMPROW rows[1] = {row.data()};
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows, 1);
            sum += row[0];
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return sum;
}

} // namespace

int main(int argc, char *argv[])
{
    int repeat = 3;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else
            photos.emplace_back(argv[i]);
    }
    // atoi gives 0 for text that is not a number, so that is refused here too; with no repeats
    // there would be no median to take.
    if (photos.empty() || repeat < 1) {
        std::fprintf(stderr, "usage: vindrel-decodebench [--repeat K] PHOTO...\n");
        return 2;
    }
    struct Way {
        const char *name;
        int scale;
        bool raw;
    };
    const Way ways[] = {{"1/2 to RGB", 4, false},   {"1/2 raw YCbCr", 4, true}, {"3/8 to RGB", 3, false},
                        {"3/8 raw YCbCr", 3, true}, {"1/4 to RGB", 2, false},   {"1/4 raw YCbCr", 2, true},
                        {"8/8 to RGB", 8, false},   {"8/8 raw YCbCr", 8, true}, {"1/8 to RGB", 1, false}};
    unsigned sink = 0;
    std::printf("photos %zu, CPU seconds per photo, median of %d\n", photos.size(), repeat);
    for (const Way &way : ways) {
        double total = 0;
        for (const std::string &photo : photos) {
            // Read before the clock starts, so the times cover decoding from memory alone.
            const std::vector<unsigned char> file = readAll(photo.c_str());
            if (file.empty()) {
                std::fprintf(stderr, "cannot read %s\n", photo.c_str());
                return 1;
            }
            std::vector<double> times;
            for (int r = 0; r < repeat; ++r) {
                const double t0 = cpuSeconds();
                sink += decode(file, way.scale, way.raw);
                times.push_back(cpuSeconds() - t0);
            }
            // Puts just the middle element in its sorted place: index 1 of 3 repeats, or the upper
            // of the two middle times when the count is even.
            std::nth_element(times.begin(), times.begin() + repeat / 2, times.end());
            total += times[repeat / 2];
        }
        std::printf("decode %-14s %.4f s\n", way.name, total / photos.size());
    }
    // Letting the exit status depend on sink keeps every decode's result in use; the unsigned sum
    // may wrap.
    return sink == 0xFFFFFFFF ? 1 : 0;
}
