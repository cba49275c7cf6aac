#pragma once
// Scoring a typed request against one catalogue entry.

#include <string>
#include <string_view>
#include <vector>

#include "intent_engine/catalogue.hpp"

namespace intent_engine::score {

// Lower-cases the text (Unicode), turns every character that is neither a
// letter, a number nor "-" into a blank, splits at white space and drops
// the stop words.
std::vector<std::string> normalize(std::string_view text);

// How well request tokens match an entry: the better of the utterance and
// phrase parts, plus 0.5 when the utterance matched at all.
double score(const std::vector<std::string>& request, const IntentSpec& spec);

}  // namespace intent_engine::score
