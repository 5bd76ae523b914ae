numberofentries = 2
FILE1=http://p/1
File10=http://p/10
