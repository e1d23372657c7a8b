/*
 * Parses JSON text into a member-preserving tree and runs record readers over it. with_json_source
 * parses first and hands fn a source that is valid only during the call. read_from_text adapts a
 * reader that returns a value into that callback shape, and the two public functions bind it to
 * the request and claim readers.
 */
#include "types/forms.h"

#include "types/json_source.h"

namespace vostrel {

// The parsed tree lives in the local `tree`, and JsonTextSource only refers to it, so fn must not
// keep the source or any sub-source after returning.
TextResult<void> with_json_source(std::string_view text,
                                  const std::function<TextResult<void>(const ValueSource&)>& fn) {
  auto tree = parse_json_text_tree(text);
  // A parse failure is returned as is, and fn is never called.
  if (!tree) return fail(std::move(tree.error()));
  return fn(JsonTextSource(*tree));
}

namespace {

// std::optional holds the result, so T needs no default constructor.
template <class T, class Reader>
TextResult<T> read_from_text(std::string_view text, Reader reader) {
  std::optional<T> out;
  auto r = with_json_source(text, [&](const ValueSource& in) -> TextResult<void> {
    auto v = reader(in);
    if (!v) return fail(std::move(v.error()));
    out = std::move(*v);
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  // Safe to dereference: r succeeds only when the lambda returned {} after assigning `out`.
  return std::move(*out);
}

}  // namespace

TextResult<AdjudicationRequest> adjudication_request_from_json_text(std::string_view text) {
  return read_from_text<AdjudicationRequest>(text, read_adjudication_request);
}

TextResult<Claim> claim_from_json_text(std::string_view text) {
  return read_from_text<Claim>(text, read_claim);
}

}  // namespace vostrel
