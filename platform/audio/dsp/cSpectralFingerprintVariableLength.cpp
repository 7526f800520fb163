#include "platform/audio/dsp/cSpectralFingerprintVariableLength.h"

#include <algorithm>
#include <cmath>

cSpectralFingerprintVariableLength::cSpectralFingerprintVariableLength(int bands)
    : fValues(static_cast<size_t>(std::max(0, bands))), fWidths(fValues.size())
{
    if (fWidths.empty())
        return;
    const double ratio = std::exp(6.238324625039508 / static_cast<double>(fWidths.size()));
    double power = 1.0;
    double sum = 0.0;
    for (double& width : fWidths) {
        width = power;
        sum += power;
        power *= ratio;
    }
    for (double& width : fWidths)
        width = 511.0 * width / sum;
}

float cSpectralFingerprintVariableLength::CalcCentroid() const
{
    float sum = 0.0f;
    float weighted = 0.0f;
    for (size_t i = 0; i < fValues.size(); ++i) {
        sum += fValues[i];
        weighted += static_cast<float>(i + 1) * fValues[i];
    }
    if (fValues.empty() || sum == 0.0f)
        return 0.0f;
    return (weighted / sum - 1.0f) / static_cast<float>(fValues.size() - 1);
}
