// Writes the seeds of the table-file fuzz target: one table of each type as the
// configuration tools write it.
#include "fuzz_seed_writer.h"
#include "proto/dcfg/table_file.h"

// Builds two nodes, or for type 2 one group, and puts the byte type - 1 in front. The fuzz target
// turns it back with 1 + byte % 4, so type 3 is stored as 2 and read as 3.
int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  for (std::uint32_t type = 1; type <= 4; ++type) {
    dcfg_file_image img;
    img.type = type;
    img.seqno = 7;
    if (type == 2) {
      img.groups.push_back({"web", {"n1", "n2"}, 3, 0});
    } else {
      dcfg_node_rec n;
      n.node_id = 0x1122334455667788ull;
      n.node_number = 1;
      n.status = 1;
      n.func_level = 11;
      n.key_token = type == 4 ? "" : "token";
      n.names = {"n1.example.com"};
      if (type != 4) n.addresses = {0x0100007F};
      img.nodes.push_back(n);
      // The record is reused, so the second node keeps the first one's status, level, token and
      // addresses.
      n.node_id += 1;
      n.node_number = 2;
      n.names = {"n2.example.com"};
      img.nodes.push_back(n);
    }
    std::vector<std::uint8_t> bytes = dcfg_build_table(img);
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(type - 1));
    fuzzseed::write_seed(dir, "type" + std::to_string(type), bytes);
  }
  return 0;
}
