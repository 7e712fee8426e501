/*
 * Turns a Hugging Face Whisper checkpoint (config.json, vocab.json and model.safetensors in one
 * folder) into a single whisper.cpp model file. The JSON files and the tensor header are read and
 * checked first; then the output is written front to back: magic, hyperparameters, mel filters,
 * tokens, tensors. Tensor data streams through in chunks, each widened to 32-bit floats and then
 * packed into its stored type, so memory use does not grow with the checkpoint. Problems found
 * along the way throw through one helper, and the outermost function builds the result under a
 * temporary name, which it removes on failure and renames on success.
 */
#include "models/whisper_model_converter.h"

#include "protocol/event_writer.h"
#include "storage/files.h"
#include "system/log.h"
#include "system/platform.h"

#include <ggml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

// The mel filters the file carries: Whisper's, for 16 kHz audio and a 400-point FFT.
constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;
// A real-input FFT of 400 points has 400 / 2 + 1 = 201 distinct bins, from 0 Hz to 8000 Hz in
// steps of 16000 / 400 = 40 Hz.
constexpr int kFftBins = kFftSize / 2 + 1;
// The header's length comes from the file itself, so it is capped (100 MiB) before a buffer of
// that size is allocated.
constexpr std::size_t kLargestHeader = 100u << 20;
// Elements converted at a time: a few megabytes in memory, whatever the tensor's size.
constexpr std::int64_t kChunkElements = 1 << 20;

// Being noreturn, it lets callers carry on below a failed check as if the check held, for example
// by dereferencing an optional they have just tested.
[[noreturn]] void fail(const std::string& what) {
    throw WhisperConversionError("Не удалось подготовить модель Whisper: " + what);
}

// A little-endian writer with the stream's state checked once at the end.
class Output {
public:
    explicit Output(const fs::path& path)
        : _path(path)
        , _file(path, std::ios::binary | std::ios::trunc) {
        // A file that cannot be opened is reported here, with its path; later write errors surface
        // only in close().
        if (!_file)
            fail("не удалось создать файл " + utf8Text(path));
    }
    // The value goes out as it lies in memory, so the file's little-endian order rests on the
    // machine being little-endian too.
    void i32(std::int32_t value) { bytes(&value, sizeof value); }
    void u32(std::uint32_t value) { bytes(&value, sizeof value); }
    void bytes(const void* data, std::size_t size) {
        // No check is needed per write: once a write fails, the stream stays in its failed state
        // and ignores further ones until close() looks at it.
        _file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Closed and made durable, as every downloaded file is before the model folder is renamed
    // into place: the converted file is the one the installed model keeps.
    void close() {
        // Closing flushes what the stream still buffers, and that can fail as well, so the state
        // is tested after it and not before.
        _file.close();
        if (!_file)
            fail("запись на диск не удалась (нет места?)");
        // Must follow the close: until then part of the data may sit in the stream's own buffer,
        // where a sync of the file would not reach it.
        syncFile(_path);
    }

private:
    fs::path _path;
    std::ofstream _file;
};

// Returns a JSON object or throws; an unreadable file, an absent one and one with the wrong
// content each get their own message. A byte order mark is dropped before parsing.
Json readJson(const fs::path& path) {
    std::optional<std::string> text;
    try {
        text = readFile(path);
    } catch (const std::exception& error) {
        fail("не читается " + utf8Text(path.filename()) + ": " + error.what());
    }
    if (!text)
        fail("нет файла " + utf8Text(path.filename()));
    Json json = parseJson(withoutBom(*text));
    if (json.is_discarded() || !json.is_object())
        fail(utf8Text(path.filename()) + " — не JSON-объект");
    return json;
}

// Accepts integers from 1 to 1,000,000 and throws for a missing key, another type or a value out
// of range. The range is tested on 64 bits, so the narrowing to 32 bits at the end cannot lose
// anything.
std::int32_t positive(const Json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end() || !found->is_number_integer() || found->get<std::int64_t>() <= 0 ||
        found->get<std::int64_t>() > 1'000'000)
        fail(std::string("в config.json нет числа ") + key);
    return static_cast<std::int32_t>(found->get<std::int64_t>());
}

// The order of the fields matters: hyperparameters() fills them by position.
struct Hyperparameters {
    std::int32_t vocab, audioContext, audioState, audioHeads, audioLayers;
    std::int32_t textContext, textState, textHeads, textLayers, mels;
};

// The checkpoint has one width, d_model, for both halves of the model, so it is read twice: once
// as audioState and once as textState.
Hyperparameters hyperparameters(const Json& config) {
    Hyperparameters h{
        positive(config, "vocab_size"),     positive(config, "max_source_positions"),
        positive(config, "d_model"),        positive(config, "encoder_attention_heads"),
        positive(config, "encoder_layers"), positive(config, "max_target_positions"),
        positive(config, "d_model"),        positive(config, "decoder_attention_heads"),
        positive(config, "decoder_layers"), positive(config, "num_mel_bins")};
    return h;
}

// The mel scale of Slaney's Auditory Toolbox (as librosa's default): linear below 1 kHz,
// logarithmic above.
double hzToMel(double hz) {
    // The linear part has 200 / 3 Hz to a mel, so 1000 Hz lies at 1000 / 66.67 = 15 mel, where the
    // logarithmic part takes over.
    constexpr double step = 200.0 / 3, minLogHz = 1000.0, minLogMel = minLogHz / step;
    // Above 1 kHz, 27 mels multiply the frequency by 6.4: 6400 Hz gives 15 + 27 = 42 mel.
    const double logStep = std::log(6.4) / 27.0;
    return hz < minLogHz ? hz / step : minLogMel + std::log(hz / minLogHz) / logStep;
}

// The exact inverse of hzToMel(), so the constants of the two must stay equal: 42 mel gives 1000 *
// exp(ln 6.4) = 6400 Hz.
double melToHz(double mel) {
    constexpr double step = 200.0 / 3, minLogHz = 1000.0, minLogMel = minLogHz / step;
    const double logStep = std::log(6.4) / 27.0;
    return mel < minLogMel ? mel * step : minLogHz * std::exp(logStep * (mel - minLogMel));
}

// Triangular filters over the FFT bins, each scaled to unit area (Slaney's normalisation):
// what Whisper's feature extractor was trained with.
std::vector<float> melFilters(int mels) {
    // The centre frequency of each FFT bin in Hz: bin 1 is 40 Hz, bin 200 is 8000 Hz.
    std::vector<double> frequencies(kFftBins);
    for (int i = 0; i < kFftBins; ++i)
        frequencies[i] = static_cast<double>(i) * kSampleRate / kFftSize;
    const double low = hzToMel(0.0), high = hzToMel(kSampleRate / 2.0);
    // Neighbouring filters share edges: filter m rises from edge m to its peak at m + 1 and falls
    // to zero at m + 2, so `mels` filters need mels + 2 edges. They are evenly spaced in mels, not
    // in Hz, which makes the filters wider towards high frequencies.
    std::vector<double> edges(mels + 2);
    for (int i = 0; i < mels + 2; ++i)
        edges[i] = melToHz(low + (high - low) * i / (mels + 1));
    std::vector<float> filters(static_cast<std::size_t>(mels) * kFftBins);
    for (int m = 0; m < mels; ++m) {
        // A triangle of height h over a base of width w has the area h * w / 2, so a height of 2 /
        // w makes it 1.
        const double norm = 2.0 / (edges[m + 2] - edges[m]);
        for (int k = 0; k < kFftBins; ++k) {
            // Both slopes are lines that reach 1 at the peak. The smaller of them is the triangle,
            // and below zero the bin lies outside the filter and gets weight 0.
            const double rising = (frequencies[k] - edges[m]) / (edges[m + 1] - edges[m]);
            const double falling = (edges[m + 2] - frequencies[k]) / (edges[m + 2] - edges[m + 1]);
            filters[static_cast<std::size_t>(m) * kFftBins + k] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return filters;
}

// GPT-2's byte-level vocabulary spells each byte as a printable character: the printable
// Latin-1 ones as themselves, the rest as U+0100 onwards in byte order.
std::array<int, 512> unicodeToByte() {
    // Indexed by code point, with -1 for code points that spell no byte. 68 bytes are not
    // printable, so the highest index used is 256 + 67 = 323, within the 512 entries.
    std::array<int, 512> table{};
    table.fill(-1);
    int next = 256;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable =
            (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
        // The order of the loop decides the mapping: a space (byte 32) comes after 32 other
        // unprintable bytes, so it is spelled as 256 + 32 = 288, U+0120.
        table[static_cast<std::size_t>(printable ? byte : next++)] = byte;
    }
    return table;
}

// The bytes a vocabulary entry stands for; nullopt for one that is not byte-level text.
std::optional<std::string> tokenBytes(const std::string& spelled) {
    static const std::array<int, 512> table = unicodeToByte();
    std::string out;
    for (std::size_t i = 0; i < spelled.size();) {
        const auto c = static_cast<unsigned char>(spelled[i]);
        std::uint32_t point = 0;
        std::size_t length = 1;
        if (c < 0x80) {
            // ASCII takes one byte of UTF-8, and the code point is the byte itself.
            point = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < spelled.size()) {
            // Five bits of the first byte and six of the second: C4 A0 gives (4 << 6) | 0x20 =
            // 0x120, which the table turns back into a space.
            point = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(spelled[i + 1]) & 0x3Fu);
            length = 2;
        } else {
            return std::nullopt; // the byte alphabet ends at U+0143
        }
        // The size must be tested first: two bytes of UTF-8 can spell code points up to 0x7FF,
        // beyond the table's end.
        if (point >= table.size() || table[point] < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(table[point]));
        i += length;
    }
    return out;
}

// The byte-level tokens in id order: every entry from id 0 up to the first special token.
// Tokens past them (<|endoftext|>, languages, tasks, timestamps) are not in the file: the
// library makes them itself from the vocabulary size.
std::vector<std::string> vocabulary(const Json& vocab) {
    // The JSON is keyed by spelling; the map puts the entries into id order, which the gap test
    // below relies on.
    std::map<std::int64_t, std::string> byId;
    for (const auto& [spelled, id] : vocab.items()) {
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0)
            fail("в vocab.json неверный номер у «" + spelled + "»");
        // Special tokens are left out, so the id of one listed among the others becomes a gap that
        // ends the list below.
        if (spelled.starts_with("<|") && spelled.ends_with("|>"))
            continue;
        byId.emplace(id.get<std::int64_t>(), spelled);
    }
    std::vector<std::string> tokens;
    for (const auto& [id, spelled] : byId) {
        // A token's id is its position in the list, so the first gap ends it: ids 0, 1, 2, 5 give
        // three tokens, and 5 is dropped without being decoded.
        if (id != static_cast<std::int64_t>(tokens.size()))
            break;
        const auto bytes = tokenBytes(spelled);
        if (!bytes)
            fail("в vocab.json не байтовый токен №" + std::to_string(id));
        tokens.push_back(*bytes);
    }
    // The alphabet of single bytes alone takes 256 tokens; with fewer, some text could not be
    // spelled.
    if (tokens.size() < 256)
        fail("в vocab.json слишком мало токенов");
    return tokens;
}

enum class Source { f32, f16, bf16 };

struct Tensor {
    std::string name; // the checkpoint's
    Source type = Source::f32;
    std::vector<std::int64_t> shape;  // outermost first, as the checkpoint has it
    std::uint64_t begin = 0, end = 0; // from the start of the data
    std::int64_t elements() const {
        // The product cannot overflow for tensors from readHeader(), which bounds it by the size
        // of the file's data.
        std::int64_t count = 1;
        for (const std::int64_t size : shape)
            count *= size;
        return count;
    }
};

std::size_t sourceSize(Source type) { return type == Source::f32 ? 4 : 2; }

struct Safetensors {
    std::uint64_t dataStart = 0;
    std::vector<Tensor> tensors; // in file order
};

// A safetensors file is an 8-byte header length, a JSON header of that length, then the tensor
// data. Everything the header claims is checked against the file's size here, so the converter can
// seek and allocate by it without checking again.
Safetensors readHeader(std::ifstream& in, std::uint64_t fileSize) {
    std::uint64_t length = 0;
    in.read(reinterpret_cast<char*>(&length), sizeof length);
    // The cap is tested before 8 + length is computed, so that sum cannot wrap round.
    if (!in || length < 2 || length > kLargestHeader || 8 + length > fileSize)
        fail("model.safetensors повреждён: неверный заголовок");
    std::string text(length, '\0');
    in.read(text.data(), static_cast<std::streamsize>(length));
    if (!in)
        fail("model.safetensors повреждён: заголовок не читается");
    const Json header = parseJson(text);
    if (header.is_discarded() || !header.is_object())
        fail("model.safetensors повреждён: заголовок не JSON");
    Safetensors file;
    // The offsets in the header count from here, the first byte after the JSON, not from the start
    // of the file.
    file.dataStart = 8 + length;
    const std::uint64_t dataSize = fileSize - file.dataStart;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__")
            continue;
        Tensor tensor;
        tensor.name = name;
        const Json dtype = entry.value("dtype", Json());
        if (dtype == "F32")
            tensor.type = Source::f32;
        else if (dtype == "F16")
            tensor.type = Source::f16;
        else if (dtype == "BF16")
            tensor.type = Source::bf16;
        else
            fail("тензор " + name + ": тип " + dtype.dump() + " не поддерживается");
        const Json shape = entry.value("shape", Json());
        const Json offsets = entry.value("data_offsets", Json());
        // Scalars (an empty shape) are refused, since the converter needs a last dimension as its
        // row length. Negative numbers fail the unsigned test.
        if (!shape.is_array() || shape.empty() || shape.size() > 4 || !offsets.is_array() ||
            offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
            !offsets[1].is_number_unsigned())
            fail("model.safetensors повреждён: тензор " + name);
        std::uint64_t count = 1;
        for (const Json& size : shape) {
            if (!size.is_number_unsigned() || size.get<std::uint64_t>() == 0 ||
                size.get<std::uint64_t>() > (1u << 30))
                fail("model.safetensors повреждён: размеры тензора " + name);
            count *= size.get<std::uint64_t>();
            // No tensor has more elements than the file has bytes; this also keeps the product
            // from wrapping.
            if (count > dataSize)
                fail("model.safetensors повреждён: размеры тензора " + name);
            tensor.shape.push_back(size.get<std::int64_t>());
        }
        tensor.begin = offsets[0].get<std::uint64_t>();
        tensor.end = offsets[1].get<std::uint64_t>();
        // The byte range must match the shape exactly: an F16 tensor of [2, 3] needs 6 * 2 = 12
        // bytes.
        if (tensor.begin > tensor.end || tensor.end > dataSize ||
            tensor.end - tensor.begin != count * sourceSize(tensor.type))
            fail("model.safetensors повреждён: данные тензора " + name);
        file.tensors.push_back(std::move(tensor));
    }
    // In the order of their data, so that the converter's seeks run forward through the file,
    // whatever order the JSON listed the tensors in.
    std::sort(file.tensors.begin(), file.tensors.end(),
              [](const Tensor& a, const Tensor& b) { return a.begin < b.begin; });
    return file;
}

// Replaces only the first occurrence. The result tells whether there was one, which lets
// libraryName() chain alternatives with ||.
bool replace(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

// whisper.cpp's name of a checkpoint tensor; nullopt for one it does not load (the output
// projection shares the token embedding).
std::optional<std::string> libraryName(std::string name) {
    // The renames below work on the name in place and match substrings. For example,
    // "model.decoder.layers.3.encoder_attn.q_proj.weight" ends as
    // "decoder.blocks.3.cross_attn.query.weight". A name that matches none of them, such as
    // "encoder.conv1.weight", only loses its prefix.
    if (name.starts_with("model."))
        name.erase(0, 6);
    if (name == "proj_out.weight")
        return std::nullopt;
    replace(name, "encoder.embed_positions.weight", "encoder.positional_embedding");
    replace(name, "decoder.embed_positions.weight", "decoder.positional_embedding");
    replace(name, "decoder.embed_tokens", "decoder.token_embedding");
    replace(name, "encoder.layer_norm", "encoder.ln_post");
    replace(name, "decoder.layer_norm", "decoder.ln");
    replace(name, ".layers.", ".blocks.");
    replace(name, "self_attn_layer_norm", "attn_ln");
    replace(name, "encoder_attn_layer_norm", "cross_attn_ln");
    replace(name, "final_layer_norm", "mlp_ln");
    // The trailing dot keeps this pattern and the next to the attention's own matrices, apart from
    // the norms, whose names go on with "_layer_norm".
    replace(name, "encoder_attn.", "cross_attn.");
    replace(name, "self_attn.", "attn.");
    replace(name, ".q_proj", ".query") || replace(name, ".k_proj", ".key") ||
        replace(name, ".v_proj", ".value") || replace(name, ".out_proj", ".out");
    replace(name, ".fc1", ".mlp.0") || replace(name, ".fc2", ".mlp.2");
    return name;
}

// The stored type of a tensor: the positional embeddings, biases and norms stay exact; the
// convolutions are half floats; the other matrices as asked.
ggml_type storedType(const std::string& name, std::size_t dims, WhisperWeights weights) {
    // The name is tested as well as the dimensions because the convolutions' biases arrive here
    // with a second dimension added.
    if (dims == 1 || name.ends_with(".bias") || name.ends_with("positional_embedding"))
        return GGML_TYPE_F32;
    if (dims == 3 || weights == WhisperWeights::f16)
        return GGML_TYPE_F16;
    return GGML_TYPE_Q8_0;
}

class Converter {
public:
    Converter(std::ifstream& in, Output& out, const std::atomic<bool>& cancelled)
        : _in(in)
        , _out(out)
        , _cancelled(cancelled) {}

    // Writes one tensor as the number of dimensions, the length of the name, the type, the sizes,
    // the name and then the data. A tensor without a library name leaves no trace in the file.
    void tensor(const Safetensors& file, const Tensor& tensor, WhisperWeights weights) {
        const auto name = libraryName(tensor.name);
        if (!name)
            return;
        std::vector<std::int64_t> shape = tensor.shape;
        // The convolutions' biases are added to [1, D] outputs.
        if (name->ends_with("conv1.bias") || name->ends_with("conv2.bias"))
            shape.push_back(1);
        const ggml_type type = storedType(*name, shape.size(), weights);
        const std::int64_t rowLength = shape.back();
        // Q8_0 packs 32 elements to a block, and a block may not run across rows.
        if (type == GGML_TYPE_Q8_0 && rowLength % ggml_blck_size(type) != 0)
            fail("тензор " + tensor.name + " не делится на блоки");
        _out.i32(static_cast<std::int32_t>(shape.size()));
        _out.i32(static_cast<std::int32_t>(name->size()));
        _out.i32(static_cast<std::int32_t>(type));
        // ggml lists the innermost dimension first, the reverse of the checkpoint: [51865, 384] is
        // written as 384, 51865. The data itself needs no reordering.
        for (auto size = shape.rbegin(); size != shape.rend(); ++size)
            _out.i32(static_cast<std::int32_t>(*size));
        _out.bytes(name->data(), name->size());

        _in.seekg(static_cast<std::streamoff>(file.dataStart + tensor.begin));
        const std::int64_t total = tensor.elements();
        // Whole rows at a time, as quantisation works on rows.
        const std::int64_t rows = std::max<std::int64_t>(1, kChunkElements / rowLength);
        for (std::int64_t done = 0; done < total;) {
            // Tested once a chunk, so a cancellation waits for about a million elements at most,
            // unless a single row is longer.
            if (_cancelled.load())
                throw WhisperConversionCancelled();
            const std::int64_t count = std::min(total - done, rows * rowLength);
            read(tensor.type, count);
            write(type, count, rowLength);
            done += count;
        }
    }

private:
    // Leaves `count` elements in _floats whatever the source type, so write() has a single input
    // format. It reads on from the stream's position, which tensor() sets once before its loop.
    void read(Source type, std::int64_t count) {
        const std::size_t bytes = static_cast<std::size_t>(count) * sourceSize(type);
        _raw.resize(bytes);
        _in.read(_raw.data(), static_cast<std::streamsize>(bytes));
        if (!_in)
            fail("model.safetensors не читается до конца");
        _floats.resize(static_cast<std::size_t>(count));
        switch (type) {
        case Source::f32:
            std::memcpy(_floats.data(), _raw.data(), bytes);
            break;
        case Source::f16:
            ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(_raw.data()), _floats.data(),
                                  count);
            break;
        case Source::bf16:
            ggml_bf16_to_fp32_row(reinterpret_cast<const ggml_bf16_t*>(_raw.data()), _floats.data(),
                                  count);
            break;
        }
    }

    // Packs what read() left in _floats. For quantised types `count` must be a whole number of
    // rows, which tensor() ensures by its choice of chunks.
    void write(ggml_type type, std::int64_t count, std::int64_t rowLength) {
        switch (type) {
        case GGML_TYPE_F32:
            _out.bytes(_floats.data(), static_cast<std::size_t>(count) * sizeof(float));
            break;
        case GGML_TYPE_F16:
            _halves.resize(static_cast<std::size_t>(count));
            ggml_fp32_to_fp16_row(_floats.data(), _halves.data(), count);
            _out.bytes(_halves.data(), _halves.size() * sizeof(ggml_fp16_t));
            break;
        default: {
            const std::int64_t rows = count / rowLength;
            // Sized in packed bytes: a Q8_0 block holds 32 one-byte values and a 2-byte scale, so
            // a row of 384 takes 12 * 34 = 408 bytes.
            _packed.resize(ggml_row_size(type, rowLength) * static_cast<std::size_t>(rows));
            const std::size_t size = ggml_quantize_chunk(type, _floats.data(), _packed.data(), 0,
                                                         rows, rowLength, nullptr);
            _out.bytes(_packed.data(), size);
        }
        }
    }

    std::ifstream& _in;
    Output& _out;
    const std::atomic<bool>& _cancelled;
    // The buffers are members so that their memory is reused from chunk to chunk and from tensor
    // to tensor.
    std::vector<char> _raw;
    std::vector<float> _floats;
    std::vector<ggml_fp16_t> _halves;
    std::vector<char> _packed;
};

void convert(const fs::path& folder, const fs::path& output, WhisperWeights weights,
             const std::atomic<bool>& cancelled) {
    const Hyperparameters h = hyperparameters(readJson(folder / "config.json"));
    // Refuses an unsuitable width before any output exists. The check in tensor() is still needed,
    // as it goes by the shapes in the weights file and not by config.json.
    if (h.audioState % 32 != 0)
        fail("ширина модели не делится на блоки");
    const std::vector<std::string> tokens = vocabulary(readJson(folder / "vocab.json"));

    const fs::path weightsPath = folder / "model.safetensors";
    std::ifstream in(weightsPath, std::ios::binary);
    std::error_code error;
    const auto fileSize = fs::file_size(weightsPath, error);
    if (!in || error)
        fail("нет файла model.safetensors");
    // The output is created only after this, so an unusable checkpoint is turned down before
    // anything is written.
    const Safetensors file = readHeader(in, fileSize);

    // What whisper.cpp reads: the magic, then the hyperparameters in this order.
    Output out(output);
    out.u32(kWhisperModelMagic);
    for (const std::int32_t value :
         {h.vocab, h.audioContext, h.audioState, h.audioHeads, h.audioLayers, h.textContext,
          h.textState, h.textHeads, h.textLayers, h.mels})
        out.i32(value);
    // The quantised form carries two numbers in one: the reader divides by the factor to get the
    // quantisation version and takes the remainder as the file type.
    out.i32(weights == WhisperWeights::f16
                ? GGML_FTYPE_MOSTLY_F16
                : GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + GGML_FTYPE_MOSTLY_Q8_0);

    const std::vector<float> filters = melFilters(h.mels);
    out.i32(h.mels);
    out.i32(kFftBins);
    out.bytes(filters.data(), filters.size() * sizeof(float));

    out.i32(static_cast<std::int32_t>(tokens.size()));
    for (const std::string& token : tokens) {
        // Tokens are raw bytes and may contain zeros, so each is preceded by its length instead of
        // being terminated.
        out.u32(static_cast<std::uint32_t>(token.size()));
        out.bytes(token.data(), token.size());
    }

    Converter converter(in, out, cancelled);
    for (const Tensor& tensor : file.tensors)
        converter.tensor(file, tensor, weights);
    // Has to be called explicitly: it is where failed writes are noticed, and destroying the
    // stream would report nothing.
    out.close();
}

} // namespace

void convertWhisperCheckpoint(const fs::path& folder, const fs::path& output,
                              WhisperWeights weights, const std::atomic<bool>& cancelled) {
    // The temporary file lies beside the output, so the final move stays within one folder and
    // `output` never names a half-written model.
    fs::path partial = output;
    partial += ".tmp";
    const auto started = std::chrono::steady_clock::now();
    try {
        convert(folder, partial, weights, cancelled);
        // By now convert() has returned and its streams are closed, which Windows generally
        // requires before a file can be renamed or removed.
        moveReplacing(partial, output);
    } catch (const WhisperConversionError&) {
        // A failed removal is ignored so that it cannot hide the error that led here.
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        // Other exceptions, such as those of the JSON or filesystem libraries, are turned into the
        // converter's own type, because prepareModel() translates only the converter's types into
        // download errors.
        fail(error.what());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logInfo("converted " + utf8Text(folder.filename()) + " into " + utf8Text(output.filename()) +
            " in " + std::to_string(seconds) + " s");
}

} // namespace voxate::engine
