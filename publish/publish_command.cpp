/*
 * Turns the curatrix-publish command line into one of four runs: publish a tree to a source, check
 * a source, re-sign a source's catalogue, or write a new key pair. Each run maps its result to an
 * exit code. RunPublishCommand first sets the interface language, then gathers options and
 * operands in one pass, then refuses conflicting combinations before it dispatches. Each run
 * collects faults in a PublishFaults and prints them all to standard error, one per line. It then
 * prints a closing line: to standard output on success, to standard error on failure. Command-line
 * mistakes go through Refuse and give exit code 2 before any run starts.
 */
#include "publish/publish_command.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/known_folders.h"
#include "publish/catalogue_signing.h"
#include "publish/source_check.h"
#include "publish/source_publisher.h"

namespace curatrix {

namespace {

// These match the codes told in the usage text: 0 done, 1 when faults were found or a step failed,
// 2 when the command line itself is refused.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;

// Joins the translated paragraphs with a blank line between each pair and ends the whole text with
// one newline.
std::string UsageText() {
    // Translated a paragraph at a time: a key or a translation in the string tables holds at
    // most 1023 characters.
    const std::string paragraphs[] = {
        GetString(R"(Usage: curatrix-publish [--sign KEY] TREE SOURCE
       curatrix-publish --check [--key PUBLIC] SOURCE
       curatrix-publish --sign KEY SOURCE
       curatrix-publish --new-key NAME)"),
        GetString("Builds a content source from a folder tree of collections, or checks an "
                  "existing source."),
        GetString(
            R"(  TREE SOURCE     check every package of TREE as the installer will, then write SOURCE:
                  one zip archive per package and string pack (the same tree gives the same
                  bytes) and gallery_categories.xml with sizes, counts, versions and
                  identifiers from the package manifests and a sha256 on every entry.
                  Nothing is written when anything is wrong; an existing SOURCE is replaced
                  whole, and only when it is empty or is a source.
  --check SOURCE  verify a source: its catalogue reads, every package and string pack is
                  there, matches its sha256 and opens as the installer opens it.
  --help          show this text.
  --version       show the version.)"),
        GetString(
            R"(  --new-key NAME  write a new Ed25519 key pair: NAME.key, the private key (PEM, readable
                  by its owner only; keep it off the server) and NAME.pub, the public key
                  that verifies its signatures. Existing files are never replaced.
  --sign KEY      sign the catalogue with the private key file KEY: with TREE SOURCE the
                  new source gets gallery_categories.xml.sig; with one SOURCE, a source that
                  passes its check is signed again (after a new key, or edits).
  --key PUBLIC    with --check: the catalogue's signature must verify with the public key
                  file PUBLIC.)"),
        GetString(
            R"(TREE holds one folder per collection with a collection.xml, and optionally source.xml
(the collection order and the removals); see the README.)"),
        GetString(R"(Each fault is one line on standard error: where, what, why.
Exit codes: 0 done; 1 refused or failed (faults listed); 2 command line refused.)"),
    };
    std::string text;
    for (const std::string& paragraph : paragraphs) {
        // The first paragraph gets no separator because the text is still empty when it is added.
        text += text.empty() ? "" : "\n\n";
        text += paragraph;
    }
    return text + "\n";
}

// Prints the faults in the order they were found, each through FaultLine, so control characters in
// names from data cannot split a line.
void PrintFaults(const PublishFaults& faults) {
    for (const PublishFault& fault : faults.all()) {
        std::fprintf(stderr, "%s\n", FaultLine(fault).c_str());
    }
}

// Writes "ID: detail" on standard error and gives exit code 2; the %.* form prints the string_view
// by its length, since it need not end in a null character.
int Refuse(std::string_view id, const std::string& detail) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(id.size()), id.data(), detail.c_str());
    return kExitRefused;
}

// When a key file is given it is loaded first, so a bad key stops the run before the tree is read.
// Without a key file PublishSource gets a null signer.
int Publish(const std::string& tree, const std::string& source, const std::string& key_file) {
    PublishFaults faults;
    Ed25519Signer signer;
    if (!key_file.empty() && !LoadSigningKey(key_file, signer, faults)) {
        PrintFaults(faults);
        std::fprintf(stderr, "%s\n",
                     FormatText(GetString("Nothing was published to %s."), {source}).c_str());
        return kExitFailed;
    }
    PublishSummary summary;
    const HResult hr =
        PublishSource(tree, source, faults, summary, key_file.empty() ? nullptr : &signer);
    // Faults are printed before the verdict in both outcomes.
    PrintFaults(faults);
    if (Failed(hr)) {
        std::fprintf(stderr, "%s\n",
                     FormatText(GetString("Nothing was published to %s."), {source}).c_str());
        return kExitFailed;
    }
    // FormatText takes its arguments as strings, so the counts go through std::to_string; this
    // line goes to standard output, unlike the faults.
    std::printf("%s\n",
                FormatText(GetString("Published %s collections, %s packages and %s "
                                     "string packs to %s."),
                           {std::to_string(summary.collections), std::to_string(summary.packages),
                            std::to_string(summary.stringPacks), source})
                    .c_str());
    return kExitDone;
}

// The source's check, and with a public key file the check of its catalogue's signature.
int Check(const std::string& source, const std::string& public_key_file) {
    PublishFaults faults;
    SourceCheckSummary summary;
    bool good = CheckPublishedSource(source, faults, summary);
    if (!public_key_file.empty()) {
        // The signature is checked even when the source check failed, so one run lists both kinds
        // of fault. The call stands before "&& good" so that short-circuiting cannot skip it.
        good = CheckCatalogueSignature(source, public_key_file, faults) && good;
    }
    PrintFaults(faults);
    if (!good) {
        // The count covers every fault printed above, from both checks.
        std::fprintf(stderr, "%s\n",
                     FormatText(GetString("The source %s fails its check: %s faults."),
                                {source, std::to_string(faults.size())})
                         .c_str());
        return kExitFailed;
    }
    std::printf("%s\n",
                FormatText(GetString("The source %s checks out: %s collections, %s "
                                     "packages and %s string packs."),
                           {source, std::to_string(summary.collections),
                            std::to_string(summary.packages), std::to_string(summary.stringPacks)})
                    .c_str());
    // The signature line is printed only when --key was given, because only then was a signature
    // checked.
    if (!public_key_file.empty()) {
        std::printf("%s\n",
                    FormatText(GetString("Its catalogue's signature verifies with the key %s."),
                               {public_key_file})
                        .c_str());
    }
    return kExitDone;
}

// Signs the catalogue of an existing source, once the source passes its check: a signature
// vouches for every package the catalogue names.
int SignSource(const std::string& source, const std::string& key_file) {
    PublishFaults faults;
    Ed25519Signer signer;
    SourceCheckSummary summary;
    // The && chain runs left to right and stops at the first failure: there is no source check
    // without a usable key, and no signature on a source that fails its check. Faults from
    // whichever steps ran are still printed.
    const bool signed_now = LoadSigningKey(key_file, signer, faults) &&
                            CheckPublishedSource(source, faults, summary) &&
                            SignSourceCatalogue(source, signer, faults);
    PrintFaults(faults);
    if (!signed_now) {
        std::fprintf(stderr, "%s\n",
                     FormatText(GetString("Nothing was signed in %s."), {source}).c_str());
        return kExitFailed;
    }
    std::printf("%s\n", FormatText(GetString("Signed the catalogue of %s."), {source}).c_str());
    return kExitDone;
}

// Writes the key pair for a base name; the success line builds the two file names by appending
// ".key" and ".pub" to that name.
int NewKey(const std::string& name) {
    PublishFaults faults;
    const bool written = WriteNewKeyPair(name, faults);
    PrintFaults(faults);
    if (!written) {
        std::fprintf(stderr, "%s\n", GetString("No key pair was written.").c_str());
        return kExitFailed;
    }
    std::printf("%s\n", FormatText(GetString("Wrote the private key %s and the public key %s."),
                                   {name + ".key", name + ".pub"})
                            .c_str());
    return kExitDone;
}

}  // namespace

int RunPublishCommand(int argc, const char* const* argv) {
    // The language is set before anything is printed, so refusals and the usage text come out
    // translated.
    SetLanguage(0, ResolveLanguagesFolder(GetKnownFolder(KnownFolder::Program)), "Pickwell");
    bool check = false;
    // The values of --new-key, --sign and --key; empty when not given.
    std::string new_key;
    std::string sign_key;
    std::string public_key;
    std::vector<std::string> operands;
    bool options_end = false;
    // Arguments are read left to right. After "--", every argument is an operand; a lone "-" and
    // anything not starting with "-" are operands too. --help and --version return as soon as they
    // are reached, before the combinations below are checked.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (options_end || !argument.starts_with("-") || argument == "-") {
            operands.emplace_back(argument);
        } else if (argument == "--") {
            options_end = true;
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(UsageText().c_str(), stdout);
            return kExitDone;
        } else if (argument == "--version") {
            std::fputs("curatrix-publish 0.1.0\n", stdout);
            return kExitDone;
        } else if (argument == "--check") {
            check = true;
        } else if (argument == "--new-key" || argument == "--sign" || argument == "--key") {
            // The value is the next argument and must not be empty. It is taken as it stands even
            // when it starts with "-": in "--sign --check", "--check" becomes the key file name.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                return Refuse("GENERIC_ERROR", FormatText(GetString("%s needs a file name"),
                                                          {std::string(argument)}));
            }
            // When an option is repeated, its last value wins.
            std::string& value = argument == "--new-key" ? new_key
                                 : argument == "--sign"  ? sign_key
                                                         : public_key;
            value = argv[++i];
        } else {
            return Refuse("UNKNOWN_PARAM", std::string(argument));
        }
    }
    // --new-key is tested first and must stand alone, so its conflicts are reported ahead of the
    // others.
    if (!new_key.empty()) {
        if (check || !sign_key.empty() || !public_key.empty() || !operands.empty()) {
            return Refuse("GENERIC_ERROR", GetString("--new-key NAME goes with no other option "
                                                     "or operand"));
        }
        return NewKey(new_key);
    }
    if (!public_key.empty() && !check) {
        return Refuse("GENERIC_ERROR", GetString("--key goes only with --check"));
    }
    if (check && !sign_key.empty()) {
        return Refuse("GENERIC_ERROR", GetString("--sign and --check do not go together"));
    }
    if (check && operands.size() != 1) {
        return Refuse("GENERIC_ERROR", GetString("--check takes one source folder"));
    }
    // --sign with one operand re-signs an existing source; with two operands it falls through to
    // publishing with that key.
    if (!sign_key.empty() && operands.size() == 1) {
        return SignSource(operands[0], sign_key);
    }
    // This is reached without --check or with --check and exactly one operand. It therefore
    // catches publishing with any count other than two, including --sign with zero or three
    // operands.
    if (!check && operands.size() != 2) {
        return Refuse("GENERIC_ERROR", GetString("expected an input tree and a source folder "
                                                 "(see --help)"));
    }
    return check ? Check(operands[0], public_key) : Publish(operands[0], operands[1], sign_key);
}

}  // namespace curatrix
