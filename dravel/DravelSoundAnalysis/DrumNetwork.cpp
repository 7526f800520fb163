/*
 * Builds a fully connected network from plain text and evaluates it on batches of rows.
 * readNetworkFromBuffer moves one cursor through the text, an item per line: layer count, layer
 * sizes, activation words, all weights, then all biases. It checks the counts against the limits
 * and the lines left before createNetwork allocates the matrices. runNetwork then carries a batch
 * along the connections in order, each taking its source layer's values, multiplying, adding the
 * bias and activating the result in the target layer. Since those values live in the network, a
 * returned result is overwritten by the next run.
 */
#include "dravel/DravelSoundAnalysis/DrumNetwork.h"

#include "platform/common/model/CLocaleNumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Limits far above any drum network, low enough that hostile text cannot make the reader allocate much.
constexpr std::uint64_t kDrumNetMaxLayers = 64;
// Two sizes within this limit multiply to at most 2^32, so the weight total over at most 63
// connections stays far inside 64 bits and cannot wrap before it is compared.
constexpr std::uint64_t kDrumNetMaxLayerSize = 65536;
constexpr std::uint64_t kDrumNetMaxWeights = std::uint64_t{1} << 24;
constexpr std::size_t kDrumNetMaxWordLength = 63;

bool isDrumNetBlank(char c)
{
    // The line feed is left out on purpose: skipping blanks must stop at the end of the line, so
    // that an empty line yields an empty item instead of borrowing the next line's.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

bool isDrumNetSpace(char c)
{
    return isDrumNetBlank(c) || c == '\n';
}

// Walks the text one line per item and never looks past its end.
class cDrumNetTextCursor
{
public:
    explicit cDrumNetTextCursor(const char* text) : fPos(text), fEnd(text + std::strlen(text)) {}

    [[noreturn]] void fail(const std::string& what, std::uint64_t line) const
    {
        throw std::runtime_error("drum network text: " + what + " at line " + std::to_string(line));
    }
    [[noreturn]] void fail(const std::string& what) const { fail(what, fLine); }

    std::uint64_t line() const { return fLine; }

    // Lines from the current one to the end; a last line without its line feed counts when it is not empty.
    std::uint64_t linesLeft() const
    {
        const auto feeds = static_cast<std::uint64_t>(std::count(fPos, fEnd, '\n'));
        // The search runs backwards to find where the last line starts. "a\nb" has one feed plus
        // an unfinished line and counts 2; "a\nb\n" has two feeds and nothing behind them and also
        // counts 2.
        const char* lastFeed = fPos;
        for (const char* p = fEnd; p != fPos; --p)
            if (p[-1] == '\n') {
                lastFeed = p;
                break;
            }
        return feeds + (lastFeed != fEnd ? 1 : 0);
    }

    // A decimal count ("%zu"); a value beyond the 64-bit range is failed with tooLarge.
    std::uint64_t readCount(const char* tooLarge)
    {
        const std::string_view item = beginItem();
        std::uint64_t v = 0;
        // from_chars takes no sign for an unsigned value and stops at the first non-digit, so "-3"
        // fails while "12 x" reads as 12 and the rest of the line is ignored.
        const auto r = std::from_chars(item.data(), item.data() + item.size(), v);
        if (r.ec == std::errc::result_out_of_range)
            fail(tooLarge);
        if (r.ec != std::errc())
            fail("not a number");
        // From here line() names the following line, so a caller that rejects the returned value
        // has to report line() - 1.
        nextLine();
        return v;
    }

    eNetworkActivation readActivation()
    {
        const std::string_view item = beginItem();
        const auto length =
            static_cast<std::size_t>(std::find_if(item.begin(), item.end(), isDrumNetSpace) - item.begin());
        if (length == 0)
            fail("missing activation word");
        if (length > kDrumNetMaxWordLength)
            fail("activation word longer than 63 characters");
        const eNetworkActivation a = networkActivationFromWord(item.data(), length);
        nextLine();
        return a;
    }

    float readFloat()
    {
        // The string is a member so that its storage is reused from number to number.
        const std::string_view item = beginItem();
        // strtof_l reads up to a terminator: it gets a copy of the item alone.
        fNumber.assign(item.begin(), std::find_if(item.begin(), item.end(), isDrumNetSpace));
        char* end = nullptr;
        const float v = Model::CLocale::strtof(fNumber.c_str(), &end);
        // Only an end pointer still at the start counts as a failure; whatever follows a parsed
        // number on its line is ignored.
        if (end == fNumber.c_str())
            fail("not a number");
        nextLine();
        return v;
    }

private:
    // The current line's rest after its leading blanks.
    std::string_view beginItem()
    {
        // Callers run beginItem, take the value and then call nextLine, which relies on the
        // fLineEnd set here. Being at the end means there is no line at all, unlike an empty line,
        // which passes and is rejected by the caller.
        if (fPos == fEnd)
            fail("early end");
        const char* lineEnd = static_cast<const char*>(std::memchr(fPos, '\n', static_cast<std::size_t>(fEnd - fPos)));
        fLineEnd = lineEnd ? lineEnd : fEnd;
        const char* p = fPos;
        while (p != fLineEnd && isDrumNetBlank(*p))
            ++p;
        return {p, static_cast<std::size_t>(fLineEnd - p)};
    }

    void nextLine()
    {
        // A last line without a line feed must stop at fEnd; stepping one further would miss the
        // fPos == fEnd test in beginItem.
        fPos = fLineEnd == fEnd ? fEnd : fLineEnd + 1;
        ++fLine;
    }

    // Between reads this is the start of a line or fEnd.
    const char* fPos;
    const char* const fEnd;
    const char* fLineEnd = nullptr;
    std::uint64_t fLine = 1;
    std::string fNumber;
};

// Four floats in one register; element-wise arithmetic rounds as the scalar one does.
typedef float tDrumNetLanes __attribute__((vector_size(16)));

tDrumNetLanes loadDrumNetLanes(const float* p)
{
    // memcpy allows any float address; the row and column offsets used by the callers do not keep
    // 16-byte alignment.
    tDrumNetLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// y (R rows x n) = x (R rows x inner) times w (inner x n), plus bias on every row. Each element is summed over k
// in order from 0 and then gets its bias, whatever the blocking: a row gives the same bits alone or in a batch.
// Blocks of R rows and 8 columns keep their sums in registers and load each weight once per block.
template <int R>
void multiplyDrumNetRows(const float* x, std::uint64_t inner, const float* w, std::uint64_t n, const float* bias,
                         float* y)
{
    std::uint64_t j = 0;
    // With n = 19 the blocks start at columns 0 and 8, and columns 16 to 18 are left to the scalar
    // loop below.
    for (; j + 8 <= n; j += 8) {
        tDrumNetLanes lo[R] = {}, hi[R] = {};
        for (std::uint64_t k = 0; k < inner; ++k) {
            const tDrumNetLanes wLo = loadDrumNetLanes(w + k * n + j), wHi = loadDrumNetLanes(w + k * n + j + 4);
            for (int r = 0; r < R; ++r) {
                const float a = x[r * inner + k];
                lo[r] += a * wLo;
                hi[r] += a * wHi;
            }
        }
        // The bias goes in after the whole sum, as in the scalar loop. Float addition depends on
        // its order, so starting the sums from the bias in only one of the two places could give a
        // column different bits depending on n.
        const tDrumNetLanes bLo = loadDrumNetLanes(bias + j), bHi = loadDrumNetLanes(bias + j + 4);
        for (int r = 0; r < R; ++r) {
            const tDrumNetLanes outLo = lo[r] + bLo, outHi = hi[r] + bHi;
            std::memcpy(y + r * n + j, &outLo, sizeof outLo);
            std::memcpy(y + r * n + j + 4, &outHi, sizeof outHi);
        }
    }
    // The remaining columns, fewer than eight, use the same order of operations: start at 0, add
    // over k, then add the bias.
    for (; j < n; ++j)
        for (int r = 0; r < R; ++r) {
            float sum = 0.0f;
            for (std::uint64_t k = 0; k < inner; ++k)
                sum += x[r * inner + k] * w[k * n + j];
            y[r * n + j] = sum + bias[j];
        }
}

void multiplyAddDrumNetBias(const float* x, std::uint64_t rows, std::uint64_t inner, const float* w, std::uint64_t n,
                            const float* bias, float* y)
{
    constexpr std::uint64_t kRows = 4;
    std::uint64_t r = 0;
    // Ten rows run as two blocks of four, then rows 8 and 9 singly. The split has no effect on the
    // values, because both template instances do the same arithmetic for each row.
    for (; r + kRows <= rows; r += kRows)
        multiplyDrumNetRows<kRows>(x + r * inner, inner, w, n, bias, y + r * n);
    for (; r < rows; ++r)
        multiplyDrumNetRows<1>(x + r * inner, inner, w, n, bias, y + r * n);
}

} // namespace

eNetworkActivation networkActivationFromWord(const char* word, std::size_t length)
{
    const std::string_view w(word, length);
    if (w == "sigmoid")
        return eNetworkActivation::sigmoid;
    if (w == "relu")
        return eNetworkActivation::relu;
    if (w == "tanH")
        return eNetworkActivation::tanH;
    if (w == "softmax")
        return eNetworkActivation::softmax;
    return eNetworkActivation::identity;
}

void applyNetworkActivation(eNetworkActivation activation, NetworkMatrix& values)
{
    switch (activation) {
    case eNetworkActivation::identity:
        return;
    case eNetworkActivation::relu:
        // The comparison is false for NaN, so a NaN passes through instead of turning into 0.
        for (float& x : values.data)
            x = x < 0.0f ? 0.0f : x;
        return;
    case eNetworkActivation::sigmoid:
        // For a strongly negative x the exponential overflows to infinity and the quotient becomes
        // 0, the correct limit.
        for (float& x : values.data)
            x = 1.0f / (std::exp(-x) + 1.0f);
        return;
    case eNetworkActivation::tanH:
        for (float& x : values.data)
            x = std::tanh(x);
        return;
    case eNetworkActivation::softmax:
        for (std::uint64_t r = 0; r < values.rows; ++r) {
            float* row = values.data.data() + r * values.columns;
            float sum = 0.0f;
            for (std::uint64_t c = 0; c < values.columns; ++c) {
                row[c] = std::exp(row[c]);
                sum += row[c];
            }
            // The division needs a second pass because the sum is complete only after the row's
            // last exponential.
            for (std::uint64_t c = 0; c < values.columns; ++c)
                row[c] /= sum;
        }
        return;
    }
}

std::unique_ptr<Network> createNetwork(std::uint64_t inputSize, std::uint64_t hiddenCount,
                                       const std::uint64_t* hiddenSizes, const eNetworkActivation* hiddenActivations,
                                       std::uint64_t outputSize, eNetworkActivation outputActivation)
{
    auto net = std::make_unique<Network>();
    net->layerCount = hiddenCount + 2;
    // The vector gets its final length before the connections store pointers into it; a later
    // resize could move the layers and leave those pointers dangling.
    net->layers.resize(net->layerCount);
    for (std::uint64_t i = 0; i < net->layerCount; ++i) {
        NetworkLayer& layer = net->layers[i];
        if (i == 0) {
            layer.kind = NetworkLayer::kInput;
            layer.size = inputSize;
        } else if (i + 1 == net->layerCount) {
            layer.kind = NetworkLayer::kOutput;
            layer.size = outputSize;
            layer.activation = outputActivation;
        } else {
            layer.kind = NetworkLayer::kHidden;
            // Layer 0 is the input, so hidden layer i takes entry i - 1 of the caller's arrays.
            // With hiddenCount = 0 neither array is read.
            layer.size = hiddenSizes[i - 1];
            layer.activation = hiddenActivations[i - 1];
        }
        layer.values = NetworkMatrix(1, layer.size);
    }
    net->connections.resize(net->layerCount - 1);
    for (std::uint64_t i = 0; i + 1 < net->layerCount; ++i) {
        NetworkConnection& c = net->connections[i];
        c.from = &net->layers[i];
        c.to = &net->layers[i + 1];
        // Row-major with the source layer as rows: the weight from unit k to unit j is entry k *
        // to->size + j, the layout multiplyDrumNetRows indexes.
        c.weights = NetworkMatrix(c.from->size, c.to->size);
        c.bias = NetworkMatrix(1, c.to->size);
    }
    return net;
}

std::unique_ptr<Network> readNetworkFromBuffer(const char* text)
{
    cDrumNetTextCursor cursor(text);
    const std::uint64_t layerCount = cursor.readCount("more than 64 layers");
    if (layerCount == 0)
        throw std::length_error("cannot create std::vector larger than max_size()");
    // createNetwork always makes both an input and an output layer, and layerCount - 2 below would
    // wrap around for 1.
    if (layerCount == 1)
        cursor.fail("layer count 1", 1);
    // This has to come before the loops below, which index fixed arrays of kDrumNetMaxLayers
    // entries.
    if (layerCount > kDrumNetMaxLayers)
        cursor.fail("more than 64 layers", 1);

    std::uint64_t sizes[kDrumNetMaxLayers] = {};
    for (std::uint64_t i = 0; i < layerCount; ++i) {
        sizes[i] = cursor.readCount("layer size above 65536");
        if (sizes[i] > kDrumNetMaxLayerSize)
            cursor.fail("layer size above 65536", cursor.line() - 1);
    }
    // Entry 0 stays the identity: the text holds no activation word for the input layer.
    eNetworkActivation activations[kDrumNetMaxLayers] = {};
    for (std::uint64_t i = 1; i < layerCount; ++i)
        activations[i] = cursor.readActivation();

    std::uint64_t weights = 0, biases = 0;
    for (std::uint64_t i = 0; i + 1 < layerCount; ++i) {
        // Sizes 3, 4, 2 need 3 * 4 + 4 * 2 = 20 weights and 4 + 2 = 6 biases, hence 26 more lines.
        weights += sizes[i] * sizes[i + 1];
        biases += sizes[i + 1];
    }
    if (weights > kDrumNetMaxWeights)
        cursor.fail("more than 16777216 weights");
    const std::uint64_t left = cursor.linesLeft();
    if (weights + biases > left)
        cursor.fail("early end", cursor.line() + left);

    auto net = createNetwork(sizes[0], layerCount - 2, sizes + 1, activations + 1, sizes[layerCount - 1],
                             activations[layerCount - 1]);
    // The weights of all connections come first, row by row, and only then the biases of all
    // connections; merging the two loops would misread the text.
    for (NetworkConnection& c : net->connections)
        if (c.weights.rows > 0 && c.weights.columns > 0)
            for (float& w : c.weights.data)
                w = cursor.readFloat();
    for (NetworkConnection& c : net->connections)
        for (float& b : c.bias.data)
            b = cursor.readFloat();
    return net;
}

const NetworkMatrix& runNetwork(Network& network, const NetworkMatrix& input)
{
    NetworkLayer& inputLayer = network.layers.front();
    if (input.columns != inputLayer.size)
        throw std::invalid_argument("runNetwork: the input's columns differ from the input layer's size");
    // The copy is made before any other layer is written, so input may be the matrix returned by
    // an earlier run, provided the sizes agree.
    inputLayer.values = input;
    // Connection order matters: each one reads the values the previous one has just written.
    for (NetworkConnection& c : network.connections) {
        const NetworkMatrix& x = c.from->values;
        NetworkMatrix& y = c.to->values;
        const std::uint64_t rows = x.rows, inner = c.from->size, n = c.to->size;
        // The shape is set before the activation because softmax walks rows and columns. Leftovers
        // of an earlier batch do no harm, since the multiplication writes every element.
        y.rows = rows;
        y.columns = n;
        y.data.resize(rows * n);
        multiplyAddDrumNetBias(x.data.data(), rows, inner, c.weights.data.data(), n, c.bias.data.data(), y.data.data());
        applyNetworkActivation(c.to->activation, y);
    }
    return network.layers.back().values;
}
