// A scan child that does what a test wrote in the "piece" it is handed: the parent's side of
// the scan worker is tested against it on both systems. `scan_script_child --vesk-scan <file>`,
// where the file's first line is one of:
//   print <text>     prints the text, with \n, \r, \\ and \NNN (octal) read as in C
//   report           ends at once when standard input gives anything; otherwise writes "noise"
//                    to standard error and prints {"why":"<count>|<first>|<second>"} of its
//                    arguments after the program's name
//   hang <folder>    makes its scratch folder (with a file "left-behind" in it) in its
//                    temporary folder, writes that folder's path to <folder>/scratch and its
//                    process id to <folder>/pid (whole, through a rename), then waits forever
//   environment <file>  writes "temp=<its temporary folder>", "ORT_DISABLE_TELEMETRY=<value>" and
//                    NAME=<value> for each variable that names a child's temporary folders, one
//                    a line, to the file; leaves a file in each of those folders; prints {}
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/day_scan.h"
#include "common/file.h"
#include "common/json.h"
#include "platform/system/child_process.h"

namespace {

std::string unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 == in.size()) {
      out.push_back(in[i]);
      continue;
    }
    const char c = in[++i];
    if (c == 'n') out.push_back('\n');
    else if (c == 'r') out.push_back('\r');
    else if (c >= '0' && c <= '7') {
      int v = 0;
      for (int k = 0; k < 3 && i < in.size() && in[i] >= '0' && in[i] <= '7'; ++k, ++i) v = v * 8 + (in[i] - '0');
      --i;
      out.push_back(char(v));
    } else out.push_back(c);
  }
  return out;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string env(const char* name) { return vesk::platform::environment_variable(name); }

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using vesk::path_from_text;
  using vesk::path_text;
  const std::vector<std::string> args = vesk::platform::program_arguments(argc, argv);
  vesk::platform::make_standard_output_binary();
  if (args.size() < 3) return 64;
  std::string script;
  std::getline(std::ifstream(path_from_text(args[2]), std::ios::binary), script);
  if (!script.empty() && script.back() == '\r') script.pop_back();
  const size_t space = script.find(' ');
  const std::string verb = script.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : script.substr(space + 1);

  if (verb == "print") {
    print(unescape(rest));
  } else if (verb == "report") {
    if (std::fgetc(stdin) != EOF) return 0;
    std::fputs("noise\n", stderr);
    std::fflush(stderr);
    std::string why = std::to_string(args.size() - 1);
    for (size_t i = 1; i < 3 && i < args.size(); ++i) why += "|" + args[i];
    print(vesk::json{{"why", why}}.dump() + "\n");
  } else if (verb == "hang") {
    const fs::path folder = path_from_text(rest);
    const fs::path scratch = vesk::capture::scan_temp_path(vesk::platform::this_process_id());
    fs::create_directories(scratch);
    std::ofstream(scratch / "left-behind") << "x";
    std::ofstream(folder / "scratch", std::ios::binary) << path_text(scratch);
    std::ofstream(folder / "pid.tmp", std::ios::binary) << vesk::platform::this_process_id();
    fs::rename(folder / "pid.tmp", folder / "pid");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } else if (verb == "environment") {
    fs::path temp = fs::temp_directory_path();
    if (temp.filename().empty()) temp = temp.parent_path();  // Windows ends it with a separator
    std::ofstream seen(path_from_text(rest), std::ios::binary);
    seen << "temp=" << path_text(temp) << "\n";
    seen << "ORT_DISABLE_TELEMETRY=" << env("ORT_DISABLE_TELEMETRY") << "\n";
    const std::string pid = std::to_string(vesk::platform::this_process_id());
    std::ofstream(temp / ("mat-debug-" + pid + ".log")) << "x";
    for (const auto& [name, unused] : vesk::platform::temp_folder_variables("x")) {
      const std::string value = env(name.c_str());
      seen << name << "=" << value << "\n";
      if (value.empty()) continue;
      fs::create_directories(path_from_text(value) / "onnxruntime");
      std::ofstream(path_from_text(value) / "onnxruntime" / ("left-" + pid)) << "x";
    }
    print("{}\n");
  } else {
    return 65;
  }
  return 0;
}
