/*
 * Builds or vets a Kt9Loader from its option text; both paths parse into a local Kt9Options, and
 * the check then tests the output paths against the inputs.
 */
#include "kt9/kt9_factory.h"

#include "kt9/kt9_loader.h"
#include "kt9/kt9_options.h"

namespace kt9 {

std::unique_ptr<pc::Peer>
make_kt9_loader(std::string_view options, std::string& error)
{
  Kt9Options parsed;
  if (!parse_kt9_options(options, parsed, error)) {
    return nullptr;
  }
  return std::make_unique<Kt9Loader>(std::move(parsed));
}

bool
check_kt9_loader(std::string_view options, std::string& error, const std::vector<std::string>& inputs)
{
  Kt9Options parsed;
  return parse_kt9_options(options, parsed, error) && check_kt9_outputs(parsed, error, inputs);
}

} // namespace kt9
