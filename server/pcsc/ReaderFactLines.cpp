/*
 * Asks a reader's driver its questions through the caller's table of calls and turns each answer
 * into reply text. A question that fails becomes text in its own line and the rest go on; an error
 * is returned only where IsServiceLost recognises the result. AttributeLines asks once per table
 * entry, while FeatureLines asks in two steps, the second with a control code found in the first
 * answer. Both cut the reported length to the buffer before anything decodes it.
 */
#include "server/pcsc/ReaderFactLines.h"

#include "server/pcsc/PcscError.h"

#include "explain/Atr.h"
#include "explain/ReaderFacts.h"

#include <algorithm>

namespace pcsc {

namespace {

// The reader does not know the question: it is not told, without more.
bool NotKnown(LONG rv) {
  return rv == SCARD_E_UNSUPPORTED_FEATURE || rv == SCARD_E_INVALID_PARAMETER;
}

std::string NotTold(const ReaderFactCalls& calls, LONG rv) {
  std::string text(explain::NotTold);
  if (!NotKnown(rv))
    text += " (" + calls.errorText(rv) + ")";
  return text;
}

} // namespace

LONG AttributeLines(const ReaderFactCalls& calls, std::vector<std::string>& lines) {
  lines.clear();
  for (const explain::TReaderAttribute& attribute : explain::ReaderAttributes()) {
    uint8_t value[FactBufferSize];
    // Set anew for each attribute, since the call overwrites it: carried over, a 4-byte answer
    // would offer the next attribute a 4-byte buffer.
    DWORD length = sizeof value;
    const LONG rv = calls.getAttrib(attribute.id, value, &length);
    if (IsServiceLost(rv))
      return rv;
    if (rv == SCARD_S_SUCCESS && length > sizeof value)
      length = sizeof value; // a length beyond the buffer is not believed
    lines.push_back(explain::AttributeLine(
        attribute, rv == SCARD_S_SUCCESS ? explain::AttributeValue(attribute, value, length)
                                         : NotTold(calls, rv)));
  }
  return SCARD_S_SUCCESS;
}

LONG FeatureLines(const ReaderFactCalls& calls, std::vector<std::string>& lines) {
  lines.clear();
  uint8_t answer[FactBufferSize];
  DWORD length = 0;
  LONG rv = calls.control(CM_IOCTL_GET_FEATURE_REQUEST, answer, sizeof answer, &length);
  if (IsServiceLost(rv))
    return rv;
  const std::string features(explain::FeaturesLabel);
  const std::string properties(explain::PropertiesLabel);
  std::vector<explain::TReaderFeature> list;
  if (rv != SCARD_S_SUCCESS) {
    lines.push_back(features + NotTold(calls, rv));
    // Without a feature list there is no control code to ask for the properties with, so their
    // line is written without a second call.
    lines.push_back(properties + std::string(explain::NotTold));
    return SCARD_S_SUCCESS;
  }
  // A reported length of 300 becomes 264, so that the parser and the hex dump stay inside answer.
  length = std::min<DWORD>(length, sizeof answer);
  if (!explain::ParseFeatureList(answer, length, list)) {
    lines.push_back(features + std::string(explain::UnreadablePrefix) +
                    explain::HexBytes(answer, length));
    lines.push_back(properties + std::string(explain::NotTold));
    return SCARD_S_SUCCESS;
  }
  if (list.empty())
    lines.push_back(features + std::string(explain::NoneTold));
  // Points into list, which must not change until the second call has used the code. The first
  // entry with the tag wins.
  const explain::TReaderFeature* tlv = nullptr;
  for (const explain::TReaderFeature& feature : list) {
    lines.push_back(explain::FeatureLine(feature));
    if (feature.tag == explain::FeatureGetTlvProperties && tlv == nullptr)
      tlv = &feature;
  }
  if (tlv == nullptr) {
    lines.push_back(properties + std::string(explain::NotTold));
    return SCARD_S_SUCCESS;
  }
  rv = calls.control(tlv->controlCode, answer, sizeof answer, &length);
  if (IsServiceLost(rv))
    return rv;
  std::vector<std::string> found;
  length = std::min<DWORD>(length, sizeof answer);
  if (rv != SCARD_S_SUCCESS)
    lines.push_back(properties + std::string(explain::FailedPrefix) + calls.errorText(rv));
  else if (!explain::PropertyLines(answer, length, found))
    lines.push_back(properties + std::string(explain::UnreadablePrefix) +
                    explain::HexBytes(answer, length));
  else if (found.empty())
    lines.push_back(properties + std::string(explain::NoneTold));
  lines.insert(lines.end(), found.begin(), found.end());
  return SCARD_S_SUCCESS;
}

} // namespace pcsc
