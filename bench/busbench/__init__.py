"""The benchmark of busflash, in the order it works:

protocol  the protocol's numbers, from busflash-sim --protocol-timing, and the floor of a run
plan      what is measured: the table of flashing runs, and the targets
measure   runs the flasher, the simulator, hyperfine and Google Benchmark, and makes figures
parse     reads what they wrote: the timing CSV, the write log, the JSON files
report    the markdown table, the JSON object and the pictures: the page windows, and the run
          time by the number of devices on a line
"""
