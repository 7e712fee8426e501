// A bare program holding a Whisper model loaded through whisper.cpp, as the engine does, for
// bench/whisper_engine_bench.py to hold the engine's resident memory against.
//
//     whisper_bare MODEL_FILE [RECORDING]   loads the model (and decodes the recording once:
//                                           16 kHz mono 16-bit raw), prints "ready", and waits
//                                           until its standard input closes

#include <whisper.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: whisper_bare MODEL_FILE [RECORDING]\n");
        return 2;
    }
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(argv[1], params);
    if (context == nullptr) {
        std::fprintf(stderr, "whisper_bare: cannot load %s\n", argv[1]);
        return 1;
    }
    if (argc > 2) {
        std::ifstream file(argv[2], std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(file), {}};
        std::vector<float> samples(data.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(static_cast<std::int16_t>(
                             static_cast<unsigned char>(data[2 * i]) |
                             (static_cast<unsigned char>(data[2 * i + 1]) << 8))) /
                         32768.0f;
        whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        full.n_threads = 2;
        full.language = "ru";
        full.print_progress = false;
        if (whisper_full(context, full, samples.data(), static_cast<int>(samples.size())) != 0)
            return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    whisper_free(context);
    return 0;
}
