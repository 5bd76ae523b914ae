[playlist]
NumberOfEntries=3
File1=http://p/1
Title1=One
File2= http://p/2
file3=
Version=2
