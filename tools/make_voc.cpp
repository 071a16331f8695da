// make_voc: writes a VOC 1.10 file holding a pure tone, for samples and tests.
//
//   make_voc OUTPUT [SAMPLES [RATE [FREQUENCY]]]
//
// The file is the 26-byte header, one sound-data block (type 1) of 8-bit unsigned mono
// samples, and the terminator block. Defaults: 11025 samples at 11025 Hz, 440 Hz.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: make_voc OUTPUT [SAMPLES [RATE [FREQUENCY]]]\n");
        return 2;
    }
    const unsigned long samples = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 11025;
    const unsigned long rate = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 11025;
    const double frequency = argc > 4 ? std::strtod(argv[4], nullptr) : 440.0;
    if (samples + 2 > 0xFFFFFF || rate < 3922 || rate > 1000000) {
        std::fprintf(stderr, "make_voc: SAMPLES must be below 16777214, RATE 3922 to 1000000\n");
        return 2;
    }

    std::vector<unsigned char> voc;
    const std::string signature = "Creative Voice File\x1a";
    voc.insert(voc.end(), signature.begin(), signature.end());
    // First block at offset 26; version 1.10; check word: ~version + 0x1234.
    for (int byte : {0x1A, 0x00, 0x0A, 0x01, 0x29, 0x11})
        voc.push_back(static_cast<unsigned char>(byte));

    const unsigned long blockLength = samples + 2;
    voc.push_back(0x01);
    for (int shift : {0, 8, 16})
        voc.push_back(static_cast<unsigned char>(blockLength >> shift));
    voc.push_back(static_cast<unsigned char>(256 - 1000000 / rate)); // time constant
    voc.push_back(0x00);                                             // 8-bit unsigned PCM
    const double step = 2 * 3.14159265358979323846 * frequency / static_cast<double>(rate);
    for (unsigned long i = 0; i < samples; ++i) {
        voc.push_back(static_cast<unsigned char>(
            std::lround(128 + 100 * std::sin(step * static_cast<double>(i)))));
    }
    voc.push_back(0x00); // terminator

    std::FILE *file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(voc.data(), 1, voc.size(), file) == voc.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
