set terminal svg size 760,1000 noenhanced font 'Helvetica,11' background '#ffffff'
set output 'timings.svg'
set multiplot layout 2,1
set lmargin at screen 0.12
set rmargin at screen 0.50
set logscale xy
set xrange [700:1.4e6]
set xtics ('10³' 1e3, '10⁴' 1e4, '10⁵' 1e5, '10⁶' 1e6)
set ytics ('1 ns' 1e-9, '10 ns' 1e-8, '100 ns' 1e-7, '1 µs' 1e-6, '10 µs' 1e-5, '100 µs' 1e-4, '1 ms' 1e-3, '10 ms' 1e-2, '100 ms' 1e-1, '1 s' 1)
set xlabel 'elements in the structure'
set ylabel 'time per call'
set grid xtics ytics lc rgb '#e2e8f0'
set key at graph 1.04, graph 1 left top Left reverse samplen 2 spacing 1.2
set title 'LinkedList and its peers'
$LinkedList__insertAtBeginning << EOD
1000 9.247558e-09
10000 9.033507e-09
100000 9.397669e-09
1000000 9.108188e-09
EOD
$LinkedList__insertAtBeginning_std__forward_list__push_front << EOD
1000 1.009506e-08
10000 1.024677e-08
100000 1.017205e-08
1000000 1.017606e-08
EOD
$LinkedList__insertAtEnd << EOD
1000 9.630687e-09
10000 9.460378e-09
100000 9.826391e-09
1000000 9.803419e-09
EOD
$LinkedList__insertAtEnd_std__forward_list__insert_after << EOD
1000 9.745308e-09
10000 9.578989e-09
100000 9.746780e-09
1000000 9.421170e-09
EOD
$LinkedList__insertAtEnd_std__list__push_back << EOD
1000 1.123072e-08
10000 1.091192e-08
100000 1.066563e-08
1000000 1.097635e-08
EOD
$LinkedList__deleteFromBeginning << EOD
1000 6.701947e-08
10000 6.758499e-08
100000 6.873364e-08
1000000 6.620330e-08
EOD
$LinkedList__deleteFromBeginning_std__forward_list__pop_front << EOD
1000 6.763811e-08
10000 6.693468e-08
100000 6.973008e-08
1000000 6.807556e-08
EOD
$LinkedList__deleteAtEnd << EOD
1000 1.542863e-06
10000 1.367074e-05
100000 1.369242e-04
1000000 1.782682e-03
EOD
$LinkedList__deleteAtEnd_std__forward_list__erase_after << EOD
1000 1.615749e-06
10000 1.337114e-05
100000 1.364359e-04
1000000 1.674014e-03
EOD
$LinkedList__traverse << EOD
1000 3.236103e-05
10000 3.476558e-04
100000 3.543010e-03
1000000 3.572737e-02
EOD
$LinkedList__traverse_std__forward_list__printed_element_by_element << EOD
1000 3.312831e-05
10000 3.340662e-04
100000 3.460660e-03
1000000 3.528705e-02
EOD
$LinkedList__search << EOD
1000 1.576110e-06
10000 1.354411e-05
100000 1.391148e-04
1000000 1.969290e-03
EOD
$LinkedList__search_std__find_over_std__forward_list << EOD
1000 1.544236e-06
10000 1.371672e-05
100000 1.397317e-04
1000000 1.839213e-03
EOD
plot $LinkedList__insertAtBeginning using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#1d4ed8' title 'LinkedList::insertAtBeginning', \
     $LinkedList__insertAtBeginning_std__forward_list__push_front using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#1d4ed8' title '  peer std::forward_list::push_front', \
     $LinkedList__insertAtEnd using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#c2410c' title 'LinkedList::insertAtEnd', \
     $LinkedList__insertAtEnd_std__forward_list__insert_after using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#c2410c' title '  peer std::forward_list::insert_after', \
     $LinkedList__insertAtEnd_std__list__push_back using 1:2 with linespoints lw 1.5 ps 0.6 dt 3 pt 4 lc rgb '#c2410c' title '  peer std::list::push_back', \
     $LinkedList__deleteFromBeginning using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#15803d' title 'LinkedList::deleteFromBeginning', \
     $LinkedList__deleteFromBeginning_std__forward_list__pop_front using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#15803d' title '  peer std::forward_list::pop_front', \
     $LinkedList__deleteAtEnd using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#be123c' title 'LinkedList::deleteAtEnd', \
     $LinkedList__deleteAtEnd_std__forward_list__erase_after using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#be123c' title '  peer std::forward_list::erase_after', \
     $LinkedList__traverse using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#7c3aed' title 'LinkedList::traverse', \
     $LinkedList__traverse_std__forward_list__printed_element_by_element using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#7c3aed' title '  peer std::forward_list, printed element by element', \
     $LinkedList__search using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#0f172a' title 'LinkedList::search', \
     $LinkedList__search_std__find_over_std__forward_list using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#0f172a' title '  peer std::find over std::forward_list'
set title 'Stack<int> and its peers'
$Stack_int___push << EOD
1000 5.556058e-08
10000 6.136632e-08
100000 5.712150e-08
1000000 5.677354e-08
EOD
$Stack_int___push_std__forward_list__push_front << EOD
1000 5.894732e-08
10000 6.014827e-08
100000 5.853220e-08
1000000 5.852151e-08
EOD
$Stack_int___push_std__stack__push << EOD
1000 4.762222e-08
10000 5.049630e-08
100000 4.849667e-08
1000000 4.876126e-08
EOD
$Stack_int___pop << EOD
1000 5.868446e-08
10000 6.004673e-08
100000 5.915306e-08
1000000 5.755778e-08
EOD
$Stack_int___pop_std__forward_list__pop_front << EOD
1000 5.788083e-08
10000 5.711835e-08
100000 5.816716e-08
1000000 5.745622e-08
EOD
$Stack_int___pop_std__stack__pop << EOD
1000 4.932357e-08
10000 5.018389e-08
100000 5.019733e-08
1000000 4.863999e-08
EOD
$Stack_int___display << EOD
1000 3.325320e-05
10000 3.455677e-04
100000 3.536104e-03
1000000 3.576568e-02
EOD
$Stack_int___display_std__forward_list__printed_element_by_element << EOD
1000 3.178405e-05
10000 3.390740e-04
100000 3.380522e-03
1000000 3.649816e-02
EOD
plot $Stack_int___push using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#1d4ed8' title 'Stack<int>::push', \
     $Stack_int___push_std__forward_list__push_front using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#1d4ed8' title '  peer std::forward_list::push_front', \
     $Stack_int___push_std__stack__push using 1:2 with linespoints lw 1.5 ps 0.6 dt 3 pt 4 lc rgb '#1d4ed8' title '  peer std::stack::push', \
     $Stack_int___pop using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#c2410c' title 'Stack<int>::pop', \
     $Stack_int___pop_std__forward_list__pop_front using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#c2410c' title '  peer std::forward_list::pop_front', \
     $Stack_int___pop_std__stack__pop using 1:2 with linespoints lw 1.5 ps 0.6 dt 3 pt 4 lc rgb '#c2410c' title '  peer std::stack::pop', \
     $Stack_int___display using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#15803d' title 'Stack<int>::display', \
     $Stack_int___display_std__forward_list__printed_element_by_element using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#15803d' title '  peer std::forward_list, printed element by element'
unset multiplot
