// Which file of a board is which layer: by the Gerber X2 file attributes,
// else by the names CAD programs give their files, else by what the file
// says of itself in its comments.
#pragma once

#include <string>
#include <vector>

namespace cncjob {

enum class layer { none, top, bottom, outline, drill, other };

enum class content { unknown, gerber, excellon, hpgl };

struct placed_file {
    std::string path;
    layer what = layer::none;
    std::string how;  // "X2 attribute", "name", "comment", "named by hand", or why it was left out
};

struct board_files {
    std::string top, bottom, outline;  // empty when absent
    std::vector<std::string> drills;
    std::vector<placed_file> files;  // every file looked at, in order
};

struct hand_layers {
    std::string top, bottom, outline;
    std::vector<std::string> drills;
};

// What the first bytes of a file hold.
content sniff_content(const std::string& head);

// The layer of one file from its name and its first bytes; `how` says why.
layer classify(const std::string& path, const std::string& head, std::string& how);

// Places `inputs` (folders are read, files taken as they are) and the layers
// named by hand. Throws job_error for an unreadable file, or for two copper
// or outline files claiming one layer (with both names).
board_files find_layers(const std::vector<std::string>& inputs, const hand_layers& hand);

const char* layer_name(layer l);

}  // namespace cncjob
